// What the serial layer asks of the kernel and of the line: the settings it requests when a
// port opens, the pauses of its polling waits, and the exclusive mark it takes back on close.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "com_port.h"
#include "line_requests.h"
#include "lowered_capabilities.h"
#include "port_errors.h"
#include "pty_indicator.h"
#include "recorded_sleep.h"

namespace {

class OpenRequest : public testing::TestWithParam<int32_t> {};

TEST_P(OpenRequest, AsksForEightDataBitsNoParityOneStopBitAndKeepsTheDevicesXonXoff) {
  PtyIndicator Indicator(3);  // set up 1200 7E2 with XON/XOFF both ways
  ComPort Port;
  Port.SetParams(ComParam(Indicator.PortName(), GetParam()));
  std::vector<PtyIndicator::LineSettings> Made;
  {
    const LineRequests Requests;
    Port.Open();
    Made = Requests.Made();
  }
  Port.Close();
  ASSERT_EQ(Made.size(), 1u);
  EXPECT_EQ(Made[0].Speed, static_cast<unsigned>(GetParam()));
  EXPECT_EQ(Made[0].DataBits, 8);
  EXPECT_FALSE(Made[0].Parity);
  EXPECT_EQ(Made[0].StopBits, 1);
  EXPECT_FALSE(Made[0].SendsXonXoff);
  EXPECT_TRUE(Made[0].HeedsXonXoff);
}

// Every speed the window offers, the non-standard ones included.
INSTANTIATE_TEST_SUITE_P(WindowSpeeds, OpenRequest,
                         testing::Values(110, 300, 1200, 2400, 4800, 9600, 14400, 19200, 38400,
                                         56000, 57600, 115200, 256000));

// A device whose input count is always zero.
class SilentDevice : public ComPort {
 public:
  int32_t InputCount() override {
    ++Checks;
    return 0;
  }
  int Checks = 0;
};

struct PauseCase {
  int32_t Timeout;
  DWORD Pause;  // the pause after each of the hundred checks
};

class PollingPauses : public testing::TestWithParam<PauseCase> {};

TEST_P(PollingPauses, AreAHundredthOfTheTimeOutAfterEachOfAHundredChecks) {
  const auto [Timeout, Pause] = GetParam();
  SilentDevice Device;
  {
    const RecordedSleeps Sleeps;
    EXPECT_THROW(Device.WaitFor(1, Timeout), IODeviceException);
    EXPECT_EQ(Device.Checks, 100);
    EXPECT_EQ(Sleeps.Calls(), std::vector<DWORD>(100, Pause)) << "WaitFor";
  }
  Device.Checks = 0;
  {
    // WaitForAny checks once more before its first pause.
    const RecordedSleeps Sleeps;
    EXPECT_THROW(Device.WaitForAny(Timeout), IODeviceException);
    EXPECT_EQ(Device.Checks, 101);
    EXPECT_EQ(Sleeps.Calls(), std::vector<DWORD>(100, Pause)) << "WaitForAny";
  }
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, PollingPauses,
                         testing::Values(PauseCase{-50, 0}, PauseCase{0, 0}, PauseCase{99, 0},
                                         PauseCase{100, 1}, PauseCase{250, 2}, PauseCase{1000, 10},
                                         PauseCase{100000, 1000}),
                         [](const auto& Info) {
                           const int32_t T = Info.param.Timeout;
                           return T < 0 ? "Minus" + std::to_string(-T) : "T" + std::to_string(T);
                         });

// The exclusive mark a port takes on open outlives the descriptor unless the close takes it
// back; it refuses every later opener but those with CAP_SYS_ADMIN, root as this test runs.
TEST(ComPortClose, LeavesThePortFreeForAProgramWithoutCapSysAdmin) {
  PtyIndicator Indicator(3);
  ComPort Port;
  Port.SetParams(ComParam(Indicator.PortName(), 9600));
  Port.Open();
  Port.Close();

  const LoweredCapabilities Lowered({CAP_SYS_ADMIN});
  ASSERT_TRUE(Lowered.Lowered());
  ComPort Next;
  Next.SetParams(ComParam(Indicator.PortName(), 9600));
  int32_t Error = 0;
  try {
    Next.Open();
    Next.Close();
  } catch (const IODeviceException& E) {
    Error = E.ErrorCode;
  }
  EXPECT_EQ(Error, 0);
}

}  // namespace
