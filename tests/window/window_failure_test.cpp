// How a connection ends badly: the error box and the way back to Disconnected, and the
// default error report for a speed that is not a number.

#include <atomic>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "streaming_indicator.h"
#include "window_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FailureTest : public IndicatorWindowTest {
 protected:
  FailureTest() {
    Driver->OnMessageBox = [this](const MessageBoxSeen&) {
      ConnectedWhileBoxShown = LooksConnected();
      BoxShownAt = Clock::now();
      BoxShown = true;
    };
  }

  // The one box a failed connection shows, seen while the window still looked connected,
  // and the Disconnected state once it was answered.
  void ExpectErrorBoxThenDisconnected() {
    ASSERT_EQ(Driver->MessageBoxes().size(), 1u);
    const MessageBoxSeen& Box = Driver->MessageBoxes().front();
    EXPECT_EQ(Box.Text, kErrorBoxText);
    EXPECT_EQ(Box.Caption, kErrorBoxCaption);
    EXPECT_EQ(Box.Icon, MessageBoxIcon::None);
    EXPECT_EQ(Box.Buttons, 1);
    EXPECT_EQ(Box.Owner, &Window());
    EXPECT_TRUE(ConnectedWhileBoxShown);
    ExpectDisconnected(kConnectCaption);
  }

  bool ConnectedWhileBoxShown = false;
  std::atomic<bool> BoxShown{false};
  Clock::time_point BoxShownAt;
};

struct SilenceCase {
  const char* Name;
  std::string LastSent;
  std::string Kept;  // lblWeight once the connection is over
};

void PrintTo(const SilenceCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SilenceTest : public FailureTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceTest, EndsTheConnectionWithTheErrorBoxAndKeepsTheLastLine) {
  const SilenceCase& Case = GetParam();
  StreamingIndicator Indicator(1);
  Clock::time_point FellSilentAt;
  // Should the window wait without end for a byte that never comes, the device sends a
  // line feed after a few seconds so that the test fails instead of hanging.
  std::atomic<bool> Rescued{false};
  std::jthread Rescue;
  Indicator.StartFiller();
  WhenConnected([&] {
    Indicator.Say(Case.LastSent);
    FellSilentAt = Clock::now();
    Rescue = std::jthread([&](std::stop_token Stop) {
      for (auto Waited = 0ms; Waited < 5s; Waited += 10ms) {
        if (Stop.stop_requested() || BoxShown) return;
        std::this_thread::sleep_for(10ms);
      }
      Rescued = true;
      Indicator.Device().Send("\n");
    });
  });
  ClickConnect();
  Rescue = {};

  EXPECT_FALSE(Rescued);
  ExpectErrorBoxThenDisconnected();
  EXPECT_EQ(Weight(), Case.Kept);
  EXPECT_GE(BoxShownAt - FellSilentAt, 100ms);  // 100 polls a millisecond apart
}

INSTANTIATE_TEST_SUITE_P(
    Silence, SilenceTest,
    ::testing::Values(SilenceCase{"AfterALine", "WN001.250kg\r\n", "WN001.250kg"},
                      SilenceCase{"InsideALine", "WN001.2", "~"},
                      SilenceCase{"BetweenCarriageReturnAndLineFeed", "WN001.250kg\r", "~"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FailureTest, EmptyPortTextFailsToOpenWithTheErrorBox) {
  Driver->Type(*Window().ComboPort, "\b");
  ASSERT_EQ(Window().ComboPort->Text(), "");
  ClickConnect();
  ExpectErrorBoxThenDisconnected();
  EXPECT_EQ(Weight(), kPlaceholder);
}

TEST_F(FailureTest, VanishedDeviceFailsToOpenWithTheErrorBox) {
  PtyIndicator Gone(5);
  Gone.HangUp();
  Driver->Type(*Window().ComboPort, "5");
  ClickConnect();
  ExpectErrorBoxThenDisconnected();
  EXPECT_EQ(Weight(), kPlaceholder);
}

TEST_F(FailureTest, DeviceHangingUpEndsTheConnectionWithTheErrorBox) {
  StreamingIndicator Indicator(1);
  Indicator.StartFiller();
  WhenConnected([&] {
    Indicator.Say("WN001.250kg\r\n");
    Indicator.Device().HangUp();
  });
  ClickConnect();
  ExpectErrorBoxThenDisconnected();
}

struct SpeedCase {
  const char* Name;
  std::string Typed;
  std::string Report;
};

void PrintTo(const SpeedCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpeedConversionTest : public FailureTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedConversionTest, ReachesTheDefaultErrorReportWithNothingChanged) {
  const SpeedCase& Case = GetParam();
  PtyIndicator Device(1);
  const auto LineBefore = Device.ReadLineSettings();
  Driver->Type(*Window().ComboSpeed, Case.Typed);
  ASSERT_EQ(Window().ComboSpeed->Text(), Case.Typed);
  ClickConnect();

  ASSERT_EQ(Driver->MessageBoxes().size(), 1u);
  const MessageBoxSeen& Box = Driver->MessageBoxes().front();
  EXPECT_EQ(Box.Text, Case.Report);
  EXPECT_EQ(Box.Caption, kTitle);
  EXPECT_EQ(Box.Icon, MessageBoxIcon::Error);
  EXPECT_EQ(Box.Buttons, 1);
  EXPECT_FALSE(ConnectedWhileBoxShown);
  ExpectDisconnected(kFirstConnectCaption);
  EXPECT_EQ(Weight(), kPlaceholder);
  EXPECT_EQ(Device.ReadLineSettings().Speed, LineBefore.Speed);  // the port was never opened
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, SpeedConversionTest,
    ::testing::Values(SpeedCase{"Letters", "abc", "'abc' is not a valid integer value."},
                      SpeedCase{"TrailingBlank", "9600 ", "'9600 ' is not a valid integer value."}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct ReportCase {
  const char* Name;
  std::string Message;
  std::string Shown;
};

void PrintTo(const ReportCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DefaultErrorReport : public IndicatorWindowTest,
                           public ::testing::WithParamInterface<ReportCase> {};

TEST_P(DefaultErrorReport, ShowsTheMessageEndingInOneFullStop) {
  const ReportCase& Case = GetParam();
  Application->Dispatch([&](TObject*) { throw std::runtime_error(Case.Message); }, nullptr);
  ASSERT_EQ(Driver->MessageBoxes().size(), 1u);
  const MessageBoxSeen& Box = Driver->MessageBoxes().front();
  EXPECT_EQ(Box.Text, Case.Shown);
  EXPECT_EQ(Box.Caption, kTitle);
  EXPECT_EQ(Box.Icon, MessageBoxIcon::Error);
  EXPECT_EQ(Box.Owner, &Window());
}

INSTANTIATE_TEST_SUITE_P(Messages, DefaultErrorReport,
                         ::testing::Values(ReportCase{"WithoutFullStop", "Disk full", "Disk full."},
                                           ReportCase{"EndingInAFullStop", "Disk full.",
                                                      "Disk full."},
                                           ReportCase{"EndingInAnEllipsis", "Wait...", "Wait..."}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
