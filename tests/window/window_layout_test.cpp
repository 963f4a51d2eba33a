// The window as it first appears: where everything is, what it says, and the Tab order.

#include <string>
#include <vector>

#include "window_fixture.h"

namespace {

TEST_F(IndicatorWindowTest, FormHasItsCaptionPlaceAndClientSize) {
  EXPECT_EQ(Window().Caption(), "Индикатор ТВЛ 7");
  EXPECT_EQ(Window().Left(), 247);
  EXPECT_EQ(Window().Top(), 537);
  EXPECT_EQ(Window().ClientWidth(), 431);
  EXPECT_EQ(Window().ClientHeight(), 111);
  EXPECT_TRUE(Window().Visible());
}

struct PlacedControl {
  const char* Name;
  int Left, Top, Width, Height;
};

TEST_F(IndicatorWindowTest, ControlsSitWhereTheLayoutPutsThem) {
  const PlacedControl Placed[] = {
      {"GroupBox1", 8, 8, 145, 89},
      {"ComboSpeed", 72, 64, 73, 21},
      {"ComboPort", 72, 32, 73, 21},
      {"btnConnect", 232, 72, 91, 25},
  };
  for (const PlacedControl& Expected : Placed) {
    SCOPED_TRACE(Expected.Name);
    const TControl& Control = *Window().FindControl(Expected.Name);
    EXPECT_EQ(Control.Left(), Expected.Left);
    EXPECT_EQ(Control.Top(), Expected.Top);
    EXPECT_EQ(Control.Width(), Expected.Width);
    EXPECT_EQ(Control.Height(), Expected.Height);
  }
  // Labels size themselves to their text in the font at hand; their top-left corners stay.
  const PlacedControl Labels[] = {
      {"lblWeight", 208, 16, 0, 0}, {"Label1", 8, 56, 0, 0}, {"Label2", 32, 24, 0, 0}};
  for (const PlacedControl& Expected : Labels) {
    SCOPED_TRACE(Expected.Name);
    const TControl& Control = *Window().FindControl(Expected.Name);
    EXPECT_EQ(Control.Left(), Expected.Left);
    EXPECT_EQ(Control.Top(), Expected.Top);
  }
  EXPECT_GE(Window().lblWeight->Height(), 24);  // the reading's large type
}

TEST_F(IndicatorWindowTest, ControlsShowTheirTextsAndItems) {
  EXPECT_EQ(Weight(), "WN000.000kg");
  EXPECT_EQ(Window().GroupBox1->Caption(), "Настройки Подключения");
  EXPECT_EQ(Driver->ShownText(*Window().Label1), "Скорость");
  EXPECT_EQ(Driver->ShownText(*Window().Label2), "Порт");
  EXPECT_EQ(Window().btnConnect->Caption(), "Подключиться");
  EXPECT_EQ(Window().ComboSpeed->Text(), "9600");
  EXPECT_EQ(Window().ComboSpeed->ItemIndex(), 5);
  EXPECT_EQ(Window().ComboSpeed->Items(),
            (std::vector<std::string>{"110", "300", "1200", "2400", "4800", "9600", "14400",
                                      "19200", "38400", "56000", "57600", "115200", "256000"}));
  EXPECT_EQ(Window().ComboPort->Text(), "1");
  EXPECT_EQ(Window().ComboPort->ItemIndex(), 0);
  EXPECT_EQ(Window().ComboPort->Items(),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
                                      "13", "14", "15", "16"}));
  ExpectDisconnected(kFirstConnectCaption);
}

TEST_F(IndicatorWindowTest, TabVisitsSpeedPortThenButton) {
  std::vector<std::string> Visited;
  auto FocusedName = [this]() -> std::string {
    for (const char* Name : {"ComboSpeed", "ComboPort", "btnConnect"})
      if (Window().FindControl(Name)->Focused()) return Name;
    return "none";
  };
  Visited.push_back(FocusedName());
  for (int Press = 0; Press < 3; ++Press) {
    Driver->PressTab();
    Visited.push_back(FocusedName());
  }
  EXPECT_EQ(Visited,
            (std::vector<std::string>{"ComboSpeed", "ComboPort", "btnConnect", "ComboSpeed"}));
}

}  // namespace
