// The port box's text names the port: "COM" and the text, unchanged, up to COM16.

#include <string>

#include "streaming_indicator.h"
#include "window_fixture.h"

namespace {

class PortNumberTest : public IndicatorWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(PortNumberTest, ConnectsToTheNumberedPort) {
  const std::string Number = std::to_string(GetParam());
  StreamingIndicator Indicator(GetParam());
  Driver->Type(*Window().ComboPort, Number);
  ASSERT_EQ(Window().ComboPort->Text(), Number);
  unsigned Speed = 0;
  Indicator.StartFiller();
  WhenConnected([&] {
    Speed = Indicator.Device().ReadLineSettings().Speed;
    ClickConnect();
  });
  ClickConnect();
  EXPECT_EQ(Speed, 9600u);  // this device's line, set up by the window
  EXPECT_TRUE(Driver->MessageBoxes().empty());
  EXPECT_EQ(Weight(), kPlaceholder);
  ExpectDisconnected();
}

INSTANTIATE_TEST_SUITE_P(TwoDigitPorts, PortNumberTest, ::testing::Range(10, 17));

}  // namespace
