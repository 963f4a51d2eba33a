#include "window_fixture.h"

#include "start_up.h"

IndicatorWindowTest::IndicatorWindowTest() {
  StartIndicatorApplication();
  Driver = MakeWindowDriver();
  Driver->ShowAndActivate(*Form1);
}

IndicatorWindowTest::~IndicatorWindowTest() {
  Driver.reset();
  Form1 = nullptr;  // the application owns the window and is about to free it
}

bool IndicatorWindowTest::LooksConnected() const {
  return Window().btnConnect->Caption() == kDisconnectCaption && !Window().ComboSpeed->Enabled() &&
         !Window().ComboPort->Enabled();
}

void IndicatorWindowTest::WhenConnected(std::function<void()> Action) {
  Driver->RunWhen([this] { return LooksConnected(); }, std::move(Action));
}

void IndicatorWindowTest::WhenShown(const std::string& Text, std::function<void()> Action) {
  Driver->RunWhen([this, Text] { return Weight() == Text; }, std::move(Action));
}

void IndicatorWindowTest::ExpectDisconnected(const std::string& Caption) const {
  EXPECT_EQ(Window().btnConnect->Caption(), Caption);
  EXPECT_TRUE(Window().btnConnect->Enabled());
  EXPECT_TRUE(Window().ComboSpeed->Enabled());
  EXPECT_TRUE(Window().ComboPort->Enabled());
}
