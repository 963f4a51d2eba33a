// WaitFor's polling decisions, on a device whose input count follows a script.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "com_port.h"
#include "io_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class ScriptedDevice : public IODevice {
 public:
  // Count(n) is what the n-th InputCount call (from 1) answers.
  explicit ScriptedDevice(std::function<int32_t(int)> Count) : FCount(std::move(Count)) {}

  int32_t InputCount() override {
    CheckTimes.push_back(Clock::now());
    return FCount(static_cast<int>(CheckTimes.size()));
  }
  int Checks() const { return static_cast<int>(CheckTimes.size()); }
  milliseconds ShortestGap() const {
    auto Shortest = Clock::duration::max();
    for (size_t i = 1; i < CheckTimes.size(); ++i)
      Shortest = std::min(Shortest, CheckTimes[i] - CheckTimes[i - 1]);
    return std::chrono::duration_cast<milliseconds>(Shortest);
  }

  int32_t Read(void*, int32_t) override { throw std::logic_error("not used"); }
  int32_t Write(const void*, int32_t) override { throw std::logic_error("not used"); }
  void Open() override {}
  void Close() override {}
  int32_t WaitForAny(int32_t) override { throw std::logic_error("not used"); }
  void SetParams(const DeviceParams&) override {}

  std::vector<Clock::time_point> CheckTimes;

 private:
  std::function<int32_t(int)> FCount;
};

// Waits that would last 100 s a pause: a test that sleeps even once does not finish.
constexpr int32_t kEndlessTimeout = 10'000'000;

TEST(WaitFor, CountOfZeroOrLessReturnsAfterOneCheckWithoutSleeping) {
  for (int32_t Count : {0, -1, -100}) {
    ScriptedDevice Device([](int) { return 0; });
    Device.WaitFor(Count, kEndlessTimeout);
    EXPECT_EQ(Device.Checks(), 1) << "Count " << Count;
  }
}

TEST(WaitFor, ReturnsOnTheCheckThatFindsEnough) {
  ScriptedDevice Device([](int Check) { return Check - 1; });  // 0, 1, 2, 3, ...
  Device.WaitFor(3, 0);
  EXPECT_EQ(Device.Checks(), 4);
}

struct SilenceCase {
  int32_t Timeout;
  int PauseMs;  // each check is followed by at least this pause
};

class WaitForSilence : public testing::TestWithParam<SilenceCase> {};

TEST_P(WaitForSilence, MakesOneHundredChecksThenRaisesCodeOne) {
  const auto [Timeout, PauseMs] = GetParam();
  ScriptedDevice Device([](int) { return 0; });
  const auto Start = Clock::now();
  try {
    Device.WaitFor(1, Timeout);
    FAIL() << "no time-out";
  } catch (const IODeviceException& E) {
    EXPECT_EQ(E.ErrorCode, 1);
    EXPECT_EQ(E.Message(), "IODeviceException. Error code 1");
  }
  const auto Elapsed = Clock::now() - Start;
  EXPECT_EQ(Device.Checks(), 100);
  EXPECT_GE(Device.ShortestGap(), milliseconds(PauseMs));
  // The hundredth miss is followed by a pause too.
  EXPECT_GE(Elapsed, milliseconds(100 * PauseMs));
}

INSTANTIATE_TEST_SUITE_P(Pauses, WaitForSilence,
                         testing::Values(SilenceCase{0, 0}, SilenceCase{99, 0}, SilenceCase{-50, 0},
                                         SilenceCase{100, 1}, SilenceCase{250, 2}),
                         [](const auto& Info) {
                           const int32_t T = Info.param.Timeout;
                           return T < 0 ? "Minus" + std::to_string(-T) : "T" + std::to_string(T);
                         });

TEST(WaitFor, InputArrivingDuringTheFinalPauseIsNotSeen) {
  ScriptedDevice Device([](int Check) { return Check <= 100 ? 0 : 5; });
  EXPECT_THROW(Device.WaitFor(1, 0), IODeviceException);
  EXPECT_EQ(Device.Checks(), 100);
}

TEST(WaitFor, AnErrorFromInputCountPassesThroughUnchanged) {
  ScriptedDevice Device([](int Check) -> int32_t {
    if (Check == 3) throw IODeviceException(13);
    return 0;
  });
  try {
    Device.WaitFor(1, 0);
    FAIL() << "no error";
  } catch (const IODeviceException& E) {
    EXPECT_EQ(E.ErrorCode, 13);
  }
  EXPECT_EQ(Device.Checks(), 3);
}

// A port whose input count follows a script, for WaitForAny's decisions.
class ScriptedPort : public ComPort {
 public:
  explicit ScriptedPort(std::function<int32_t(int)> Count) : FCount(std::move(Count)) {}
  int32_t InputCount() override { return FCount(++Checks); }
  int Checks = 0;

 private:
  std::function<int32_t(int)> FCount;
};

TEST(WaitForAny, FindsInputOnItsLastPass) {
  // One check before the hundred passes, one check on each.
  ScriptedPort Port([](int Check) { return Check <= 100 ? 0 : 4; });
  EXPECT_EQ(Port.WaitForAny(0), 4);
  EXPECT_EQ(Port.Checks, 101);
}

TEST(WaitForAny, RaisesWhenTheLastPassFindsNothing) {
  ScriptedPort Port([](int Check) { return Check <= 101 ? 0 : 4; });
  try {
    Port.WaitForAny(0);
    FAIL() << "no time-out";
  } catch (const IODeviceException& E) {
    EXPECT_EQ(E.ErrorCode, 10060);
  }
  EXPECT_EQ(Port.Checks, 101);
}

}  // namespace
