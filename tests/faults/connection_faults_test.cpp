// A connection the device ends: it hangs up at any point, or falls silent. Each ends with
// the error box and Disconnected, the label keeping the last whole line, and nothing open.

#include <ostream>
#include <string>

#include "fault_fixture.h"
#include "scripted_indicator.h"

namespace {

enum class Ending { HangUpOnceOpened, HangUpOnceShown, SilenceAfter };

struct EndingCase {
  const char* Name;
  Ending How;
  std::string LastSent;  // after the stream of "~" lines, in one piece
  std::string Kept;      // lblWeight once the connection is over
};

void PrintTo(const EndingCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DeviceEndsTheConnection : public FaultTest,
                                public ::testing::WithParamInterface<EndingCase> {};

TEST_P(DeviceEndsTheConnection, WithTheErrorBoxAndNothingLeftOpen) {
  const EndingCase& Case = GetParam();
  ScriptedIndicator Indicator(1);
  if (Case.How == Ending::HangUpOnceOpened) {
    Indicator.HangUpOnceOpened();
  } else {
    Indicator.Stream(Repeat("~\r\n"), std::chrono::milliseconds(2));
    WhenConnected([&] { Indicator.Say(Case.LastSent); });
    // Once the line shows, the window has read a byte after it, and with it the rest of
    // what was sent in the same piece: only then does the line hang up.
    if (Case.How == Ending::HangUpOnceShown) WhenShown(Case.Kept, [&] { Indicator.HangUp(); });
  }
  ClickConnect();

  ExpectErrorBoxes(1);
  EXPECT_EQ(Weight(), Case.Kept);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceEndsTheConnection,
    ::testing::Values(
        // Between the click and the first byte: while the port is set up or first polled.
        EndingCase{"HangUpMidConnect", Ending::HangUpOnceOpened, "", "WN000.000kg"},
        EndingCase{"HangUpMidLine", Ending::HangUpOnceShown, "WN001.250kg\r\nWN002", "WN001.250kg"},
        EndingCase{"HangUpRightAfterCarriageReturn", Ending::HangUpOnceShown,
                   "WN001.250kg\r\nWN002.000kg\r", "WN001.250kg"},
        EndingCase{"SilenceMidLine", Ending::SilenceAfter, "WN001.250kg\r\nWN002", "WN001.250kg"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
