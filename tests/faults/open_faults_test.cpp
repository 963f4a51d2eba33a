// Ports that cannot be opened: held by another program, or closed to this user. The error
// box shows while the window still looks connected, Disconnected follows, and the port is
// usable again once the obstacle is gone.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "com_port.h"
#include "fault_fixture.h"
#include "lowered_capabilities.h"
#include "port_holder_process.h"
#include "scripted_indicator.h"

namespace {

// The error number of a plain open of the port, as the device layer reports it.
int32_t OpenError(const std::string& PortName) {
  ComPort Port;
  Port.SetParams(ComParam(PortName, 9600));
  try {
    Port.Open();
  } catch (const IODeviceException& E) {
    return E.ErrorCode;
  }
  Port.Close();
  return 0;
}

// Root passes every permission check through these two; without them, a port closed to the
// user is closed to the test too (the window opens ports on the test's thread).
LoweredCapabilities WithoutPermissionOverrides() {
  return LoweredCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
}

class OpenFaultTest : public FaultTest {
 protected:
  // Connects, and disconnects at the first character: the port works again.
  void ExpectAWorkingConnection(ScriptedIndicator& Indicator) {
    Indicator.Stream(Repeat("WN001.250kg\r\n"), std::chrono::milliseconds(2));
    bool Read = false;
    WhenConnected([&] {
      Read = true;
      ClickConnect();
    });
    ClickConnect();
    Indicator.Stop();
    EXPECT_TRUE(Read);
  }
};

TEST_F(OpenFaultTest, PortHeldByAnotherProgram) {
  ScriptedIndicator Indicator(1);
  {
    PortHolderProcess Holder("COM1");
    ASSERT_EQ(Holder.Status(), "held");
    EXPECT_EQ(OpenError("COM1"), EBUSY);
    ClickConnect();
    ExpectErrorBoxes(1);
    EXPECT_EQ(Weight(), kPlaceholder);
  }
  ExpectAWorkingConnection(Indicator);
  EXPECT_EQ(Driver->MessageBoxes().size(), 1u);
}

TEST_F(OpenFaultTest, PortWithoutPermission) {
  ScriptedIndicator Indicator(1);
  ASSERT_EQ(chmod(Indicator.DevicePath().c_str(), 0), 0);
  {
    const LoweredCapabilities Lowered = WithoutPermissionOverrides();
    if (!Lowered.Lowered() && geteuid() == 0)
      GTEST_SKIP() << "root here cannot lower its own capabilities, so it opens any port";
    EXPECT_EQ(OpenError("COM1"), EACCES);
    ClickConnect();
  }
  ExpectErrorBoxes(1);
  EXPECT_EQ(Weight(), kPlaceholder);

  ASSERT_EQ(chmod(Indicator.DevicePath().c_str(), 0600), 0);
  ExpectAWorkingConnection(Indicator);
  EXPECT_EQ(Driver->MessageBoxes().size(), 1u);
}

}  // namespace
