// Line settings: the text people write, what is asked of the kernel for each setting, and
// what a pseudo-terminal shows of it once the hub has opened the port.
#include <gtest/gtest.h>

#include "hub/serial/line_settings.h"
#include "hub/serial/termios2_settings.h"

namespace hub {
namespace {

TEST(LineSettingsText, ReadsEverySetting) {
  struct Case {
    const char* text;
    LineSettings expected;
  };
  const Case cases[] = {
      {"9600", {}},
      {"9600:8N1", {}},
      {"19200:7E1", {19200, 7, Parity::even, StopBits::one, FlowControl::none}},
      {"4800:5O1.5", {4800, 5, Parity::odd, StopBits::one_and_half, FlowControl::none}},
      {"2400:6M2", {2400, 6, Parity::mark, StopBits::two, FlowControl::none}},
      {"1200:8s1", {1200, 8, Parity::space, StopBits::one, FlowControl::none}},
      {"14400:8N1:rtscts", {14400, 8, Parity::none, StopBits::one, FlowControl::rts_cts}},
      {"256000:8N2:xonxoff", {256000, 8, Parity::none, StopBits::two, FlowControl::xon_xoff}},
      {"9600:8N1:none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLineSettings(c.text), c.expected);
  }
  EXPECT_EQ(ToString(ParseLineSettings("256000:8N2:xonxoff")), "256000:8N2:xonxoff");
  EXPECT_EQ(ToString(LineSettings{}), "9600:8N1");
}

TEST(LineSettingsText, RefusesWhatNoLineCanBeWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "speed"},
      {"fast", "speed"},
      {"0:8N1", "speed"},
      {"-9600:8N1", "speed"},
      {"9600x:8N1", "speed"},
      {"9600:", "data bits, parity"},
      {"9600:9N1", "data bits"},
      {"9600:4N1", "data bits"},
      {"9600:8X1", "parity"},
      {"9600:8N3", "stop bits"},
      {"9600:8N1.5", "1.5 stop bits need 5"},
      {"9600:5N2", "5 data bits"},
      {"9600:8N1:rts", "flow control"},
      {"99999999999:8N1", "speed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseLineSettings(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
    }
  }
}

// What the kernel is asked for: a pty keeps CS8 and no parity whatever it is told, so only
// the request itself shows data bits and parity.
TEST(LineSettingsKernelRequest, CarriesEachSettingIntoTermios2) {
  struct Case {
    const char* text;
    tcflag_t cflag_set;
    tcflag_t cflag_clear;
    tcflag_t iflag_set;
  };
  const Case cases[] = {
      {"9600:8N1", CS8, PARENB | CSTOPB | CRTSCTS | CMSPAR, 0},
      {"9600:7E1", CS7 | PARENB, PARODD | CMSPAR | CSTOPB, 0},
      {"9600:6O2", CS6 | PARENB | PARODD | CSTOPB, CMSPAR, 0},
      {"9600:5M1.5", CS5 | PARENB | PARODD | CMSPAR | CSTOPB, 0, 0},
      {"9600:8S1", CS8 | PARENB | CMSPAR, PARODD, 0},
      {"9600:8N1:rtscts", CS8 | CRTSCTS, 0, 0},
      {"9600:8N1:xonxoff", CS8, CRTSCTS, IXON | IXOFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    termios2 tio{};
    // Start from a cooked line with everything set that a setting might leave behind.
    tio.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ECHO | ICANON | ISIG;
    tio.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | B1200;
    ApplyToTermios2(ParseLineSettings(c.text), tio);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.cflag_set & CSIZE);
    EXPECT_EQ(tio.c_cflag & (c.cflag_set & ~CSIZE), c.cflag_set & ~CSIZE);
    EXPECT_EQ(tio.c_cflag & c.cflag_clear, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), c.iflag_set);
    EXPECT_EQ(tio.c_iflag & (ICRNL | ISTRIP | INPCK), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_cc[VMIN], 1);
  }
}

TEST(LineSettingsKernelRequest, AsksForAnyIntegerSpeed) {
  for (unsigned speed : {110u, 9600u, 14400u, 56000u, 256000u, 1000000u}) {
    termios2 tio{};
    tio.c_cflag = B9600;
    LineSettings settings;
    settings.speed = speed;
    ApplyToTermios2(settings, tio);
    EXPECT_EQ(tio.c_cflag & CBAUD, tcflag_t(BOTHER)) << speed;
    EXPECT_EQ(tio.c_ospeed, speed);
    EXPECT_EQ(tio.c_ispeed, speed);
  }
}

}  // namespace
}  // namespace hub
