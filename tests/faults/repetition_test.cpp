// The same connection made a thousand times: every cycle leaves nothing behind, whether it
// ends with a disconnect click or fails at open.

#include <optional>
#include <ostream>
#include <string>

#include "descriptors.h"
#include "fault_fixture.h"
#include "port_holder_process.h"
#include "scripted_indicator.h"

namespace {

constexpr int kCycles = 1000;

TEST_F(FaultTest, ThousandConnectDisconnectCycles) {
  ScriptedIndicator Indicator(1);
  Indicator.Stream(Repeat("WN001.250kg\r\n"), std::chrono::milliseconds(0),
                   std::chrono::seconds(600));
  int Connections = 0;
  for (int Cycle = 0; Cycle < kCycles; ++Cycle) {
    WhenConnected([&] {
      ++Connections;
      ClickConnect();
    });
    ClickConnect();
  }
  Indicator.Stop();

  EXPECT_EQ(Connections, kCycles);
  ExpectNoMessageBox();
  ExpectDisconnected();
  EXPECT_EQ(Weight(), kPlaceholder);
  EXPECT_EQ(DescriptorsOn(Indicator.DevicePath()), 1);  // the indicator's own
}

enum class Obstacle { DeviceVanished, HeldByAnotherProgram, SpeedTheLineRefuses };

struct ObstacleCase {
  const char* Name;
  Obstacle What;
};

void PrintTo(const ObstacleCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RepeatedOpenFailure : public FaultTest, public ::testing::WithParamInterface<ObstacleCase> {};

TEST_P(RepeatedOpenFailure, EachShowsTheErrorBoxAndLeavesNothingOpen) {
  ScriptedIndicator Indicator(1);
  std::optional<PortHolderProcess> Holder;
  switch (GetParam().What) {
    case Obstacle::DeviceVanished:  // its link is left leading nowhere
      Indicator.HangUp();
      break;
    case Obstacle::HeldByAnotherProgram:
      Holder.emplace("COM1");
      ASSERT_EQ(Holder->Status(), "held");
      break;
    case Obstacle::SpeedTheLineRefuses:  // the port opens, then refuses the speed
      Driver->Type(*Window().ComboSpeed, "0");
      ASSERT_EQ(Window().ComboSpeed->Text(), "0");
      break;
  }
  for (int Cycle = 0; Cycle < kCycles; ++Cycle) ClickConnect();

  ExpectErrorBoxes(kCycles);
  EXPECT_EQ(Weight(), kPlaceholder);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RepeatedOpenFailure,
    ::testing::Values(ObstacleCase{"DeviceVanished", Obstacle::DeviceVanished},
                      ObstacleCase{"HeldByAnotherProgram", Obstacle::HeldByAnotherProgram},
                      ObstacleCase{"SpeedTheLineRefuses", Obstacle::SpeedTheLineRefuses}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
