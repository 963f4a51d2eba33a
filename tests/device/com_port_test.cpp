// The serial port against a pseudo-terminal whose other end plays the indicator.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "com_port.h"
#include "port_errors.h"
#include "pty_indicator.h"
#include "under_wine.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs Action and returns the ErrorCode it raised (-1 if it raised nothing).
template <class Action>
int32_t ErrorCodeOf(Action&& Act) {
  try {
    Act();
  } catch (const IODeviceException& E) {
    EXPECT_EQ(E.Message(), "IODeviceException. Error code " + std::to_string(E.ErrorCode));
    return E.ErrorCode;
  }
  return -1;
}

class ComPortTest : public testing::Test {
 protected:
  void OpenPort(int32_t Speed = 9600) {
    Port.SetParams(ComParam(Indicator.PortName(), Speed));
    Port.Open();
  }
  void TearDown() override {
    try {
      Port.Close();
    } catch (const IODeviceException&) {
    }
  }
  PtyIndicator Indicator{3};
  ComPort Port;
};

class ComPortSpeed : public ComPortTest, public testing::WithParamInterface<int32_t> {};

TEST_P(ComPortSpeed, OpenSetsSpeedEightDataBitsNoParityOneStopBitAndSendsNoXonXoff) {
  if (RunningUnderWine() && !WineCanSetSpeed(GetParam()))
    GTEST_SKIP() << "Wine sets no speed that termios has no constant for";
  OpenPort(GetParam());
  const auto Line = Indicator.ReadLineSettings();
  EXPECT_EQ(Line.Speed, static_cast<unsigned>(GetParam()));
  EXPECT_EQ(Line.DataBits, 8);
  EXPECT_FALSE(Line.Parity);
  EXPECT_EQ(Line.StopBits, 1);
  EXPECT_FALSE(Line.SendsXonXoff);
}

// Every speed the window offers, the non-standard ones included.
INSTANTIATE_TEST_SUITE_P(WindowSpeeds, ComPortSpeed,
                         testing::Values(110, 300, 1200, 2400, 4800, 9600, 14400, 19200, 38400,
                                         56000, 57600, 115200, 256000));

TEST_F(ComPortTest, OpenLeavesXonXoffFromTheDeviceAsTheLineHadIt) {
  ASSERT_TRUE(Indicator.ReadLineSettings().HeedsXonXoff);  // as the device end set it up
  OpenPort();
  EXPECT_TRUE(Indicator.ReadLineSettings().HeedsXonXoff);
}

TEST_F(ComPortTest, OpenDiscardsWhatArrivedBefore) {
  Indicator.Send("stale bytes");
  std::this_thread::sleep_for(milliseconds(20));
  OpenPort();
  EXPECT_EQ(Port.InputCount(), 0);
  Indicator.Send("WN");
  Port.WaitFor(2, 2000);
  char Byte = 0;
  EXPECT_EQ(Port.Read(&Byte, 1), 1);
  EXPECT_EQ(Byte, 'W');
}

TEST_F(ComPortTest, CountsAndReadsWaitingBytes) {
  OpenPort();
  Indicator.Send("WN001.250kg\r\n");
  Port.WaitFor(13, 2000);
  EXPECT_EQ(Port.InputCount(), 13);
  char Line[13];
  EXPECT_EQ(Port.Read(Line, 13), 13);
  EXPECT_EQ(std::string(Line, 13), "WN001.250kg\r\n");
  EXPECT_EQ(Port.InputCount(), 0);
}

TEST_F(ComPortTest, CountsBytesThatArriveWhileEarlierOnesAreStillWaiting) {
  OpenPort();
  Indicator.Send("WN");
  Port.WaitFor(2, 2000);
  Indicator.Send("001.250kg\r\n");
  Port.WaitFor(13, 2000);
  EXPECT_EQ(Port.InputCount(), 13);
}

TEST_F(ComPortTest, PassesEveryByteValueUnchanged) {
  // XON and XOFF from the device follow the port's own flow-control setting, which opening
  // leaves as it found it; every other value is data.
  std::string All;
  for (int Value = 0; Value < 256; ++Value)
    if (Value != 0x11 && Value != 0x13) All += static_cast<char>(Value);
  OpenPort();
  Indicator.Send(All);
  std::string Got(All.size(), '\0');
  EXPECT_EQ(Port.Read(Got.data(), static_cast<int32_t>(Got.size())),
            static_cast<int32_t>(All.size()));
  EXPECT_EQ(Got, All);
}

TEST_F(ComPortTest, WaitForAnyReturnsWhatIsAlreadyWaitingWithoutSleeping) {
  OpenPort();
  Indicator.Send("abc");
  Port.WaitFor(3, 2000);
  EXPECT_EQ(Port.WaitForAny(10'000'000), 3);  // a single pause would last 100 s
}

TEST_F(ComPortTest, WaitForAnyFindsInputOnALaterPass) {
  OpenPort();
  const auto Start = Clock::now();
  std::thread Late([this] {
    std::this_thread::sleep_for(milliseconds(30));
    Indicator.Send("x");
  });
  const int32_t Waiting = Port.WaitForAny(20'000);  // 200 ms passes
  Late.join();
  EXPECT_EQ(Waiting, 1);
  EXPECT_GE(Clock::now() - Start, milliseconds(200));
}

TEST_F(ComPortTest, WaitForAnyRaises10060AfterOneHundredEmptyPasses) {
  OpenPort();
  const auto Start = Clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { Port.WaitForAny(100); }), 10060);
  EXPECT_GE(Clock::now() - Start, milliseconds(100));
}

TEST_F(ComPortTest, WriteTracesEachByteInDecimalThenSendsThem) {
  OpenPort();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Port.Write("\x00\r\xffW", 4), 4);
  EXPECT_EQ(Port.Write("", 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\r\n13\r\n255\r\n87\r\n");
  EXPECT_EQ(Indicator.Receive(milliseconds(2000)), std::string("\x00\r\xffW", 4));
}

TEST_F(ComPortTest, SecondOpenOfABusyPortFails) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine lets a second opener share a serial port";
  OpenPort();
  ComPort Second;
  Second.SetParams(ComParam(Indicator.PortName(), 9600));
  EXPECT_EQ(ErrorCodeOf([&] { Second.Open(); }), static_cast<int32_t>(kPortBusyError));
  Indicator.Send("z");
  EXPECT_EQ(Port.WaitForAny(2000), 1);  // the first opener is unaffected
}

TEST_F(ComPortTest, CloseOfAPortNeverOpenedOrAlreadyClosedFails) {
  ComPort NeverOpened;
  EXPECT_EQ(ErrorCodeOf([&] { NeverOpened.Close(); }), static_cast<int32_t>(ERROR_INVALID_HANDLE));
  OpenPort();
  Port.Close();
  EXPECT_EQ(ErrorCodeOf([&] { Port.Close(); }), static_cast<int32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ErrorCodeOf([&] { Port.InputCount(); }), static_cast<int32_t>(ERROR_INVALID_HANDLE));
}

TEST_F(ComPortTest, ClosedPortCanBeOpenedAgainByANewPort) {
  OpenPort();
  Port.Close();
  ComPort Next;
  Next.SetParams(ComParam(Indicator.PortName(), 9600));
  Next.Open();
  Indicator.Send("k");
  EXPECT_EQ(Next.WaitForAny(2000), 1);
  Next.Close();
}

TEST(ComPortErrors, OpenOfAMissingPortFailsAndKeepsTheInvalidHandle) {
  PtyIndicator Other(7);  // the ports directory exists but has no com99
  ComPort Port;
  Port.SetParams(ComParam("COM99", 9600));
  EXPECT_EQ(ErrorCodeOf([&] { Port.Open(); }), static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Port.Handle(), INVALID_HANDLE_VALUE);
}

TEST(ComPortErrors, OpenBeforeSetParamsFailsAsAnInvalidParameter) {
  ComPort Port;
  EXPECT_EQ(ErrorCodeOf([&] { Port.Open(); }), static_cast<int32_t>(ERROR_INVALID_PARAMETER));
}

TEST(ComPortParams, KeepsItsOwnCopyOfTheLastParamsGiven) {
  PtyIndicator Indicator(4);
  ComPort Port;
  Port.SetParams(ComParam("COM5", 1200));
  ComParam Latest = ComParam(Indicator.PortName(), 19200);
  Port.SetParams(Latest);
  Latest.PortName = "COM5";
  Latest.Speed = 300;
  Port.Open();
  EXPECT_EQ(Indicator.ReadLineSettings().Speed, 19200u);
  Port.Close();
}

TEST(ComPortNames, ComFollowedByANumberGoesThroughTheDeviceNamespace) {
  EXPECT_EQ(SystemPortName("COM1"), "\\\\.\\COM1");
  EXPECT_EQ(SystemPortName("COM16"), "\\\\.\\COM16");
}

TEST(ComPortNames, AnyOtherTextNamesNoPortAndOpensNothing) {
  for (const char* Name : {"COM", "COM0", "COM007", "COM257", "COM1 ", "COMx", "COM..\\x", "LPT1",
                           "C:\\Windows\\win.ini"}) {
    EXPECT_EQ(SystemPortName(Name), std::nullopt) << Name;
    ComPort Port;
    Port.SetParams(ComParam(Name, 9600));
    EXPECT_EQ(ErrorCodeOf([&] { Port.Open(); }), static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Port.Handle(), INVALID_HANDLE_VALUE);
  }
}

TEST(ComPortNames, PortsAboveNineOpen) {
  for (int Number : {10, 16}) {
    PtyIndicator Indicator(Number);
    ComPort Port;
    Port.SetParams(ComParam("COM" + std::to_string(Number), 9600));
    Port.Open();
    Port.Close();
  }
}

#ifndef _WIN32
TEST_F(ComPortTest, ALineThatHangsUpFailsReadsAndCounts) {
  OpenPort();
  Indicator.Send("W");
  Port.WaitFor(1, 2000);
  Indicator.HangUp();
  char Byte;
  EXPECT_EQ(Port.Read(&Byte, 1), 1);  // what arrived before the hang-up is still delivered
  EXPECT_EQ(ErrorCodeOf([&] { Port.Read(&Byte, 1); }), static_cast<int32_t>(kLineHungUpError));
  EXPECT_EQ(ErrorCodeOf([&] { Port.InputCount(); }), static_cast<int32_t>(kLineHungUpError));
}
#endif

}  // namespace
