// What the window shows while connected: each line the indicator sends, in turn.

#include <ostream>
#include <string>
#include <vector>

#include "streaming_indicator.h"
#include "under_wine.h"
#include "window_fixture.h"

namespace {

using namespace std::string_literals;

class ReadingTest : public IndicatorWindowTest {
 protected:
  // Connects to Indicator, has it send Script once the window reads, and collects each new
  // text lblWeight shows until Count have appeared; then disconnects. A character follows
  // the script so that the read loop yields once more after its last line.
  std::vector<std::string> LinesShownFor(StreamingIndicator& Indicator, const std::string& Script,
                                         size_t Count) {
    std::vector<std::string> Lines;
    bool Said = false;
    Indicator.StartFiller();
    WhenConnected([&] {
      Indicator.Say(Script + "W");
      Said = true;
    });
    Driver->RunWhen(
        [&] {
          const std::string Shown = Weight();
          const bool Fresh = Shown != kPlaceholder && Shown != StreamingIndicator::kFillerLine &&
                             (Lines.empty() || Lines.back() != Shown);
          if (Said && Fresh) Lines.push_back(Shown);
          return Lines.size() == Count;
        },
        [&] { ClickConnect(); });
    ClickConnect();
    return Lines;
  }
};

TEST_F(ReadingTest, ShowsTheStreamedLineThenThePlaceholderOnDisconnect) {
  StreamingIndicator Indicator(1);
  EXPECT_EQ(LinesShownFor(Indicator, "WN001.250kg\r\n", 1),
            std::vector<std::string>{"WN001.250kg"});
  EXPECT_EQ(Weight(), kPlaceholder);
  ExpectDisconnected(kConnectCaption);  // no longer the first caption
  EXPECT_TRUE(Driver->MessageBoxes().empty());
  EXPECT_EQ(Driver->Pending(), 0);
}

TEST_F(ReadingTest, OpensThePortAtTheChosenSpeedWithEightDataBitsNoParityOneStopBit) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine sets no speed that termios has no constant for";
  StreamingIndicator Indicator(1);
  Driver->Type(*Window().ComboSpeed, "256000");
  PtyIndicator::LineSettings Line{};
  Indicator.StartFiller();
  WhenConnected([&] {
    Line = Indicator.Device().ReadLineSettings();
    ClickConnect();
  });
  ClickConnect();
  EXPECT_EQ(Line.Speed, 256000u);
  EXPECT_EQ(Line.DataBits, 8);
  EXPECT_FALSE(Line.Parity);
  EXPECT_EQ(Line.StopBits, 1);
  EXPECT_TRUE(Driver->MessageBoxes().empty());
}

TEST_F(ReadingTest, LongLineGrowsTheLabelToTheRightOfItsLeftEdge) {
  StreamingIndicator Indicator(1);
  const int PlaceholderWidth = Window().lblWeight->Width();
  const std::string Long(60, 'W');
  int Width = 0;
  int Left = 0;
  Indicator.StartFiller();
  WhenConnected([&] { Indicator.Say(Long + "\r\nW"); });
  WhenShown(Long, [&] {
    Width = Window().lblWeight->Width();
    Left = Window().lblWeight->Left();
    ClickConnect();
  });
  ClickConnect();
  EXPECT_EQ(Left, 208);
  EXPECT_GT(Width, PlaceholderWidth);
  EXPECT_GT(Width, Window().ClientWidth() - 208);  // runs past the window's edge
}

struct LineCase {
  const char* Name;
  std::string Sent;
  std::vector<std::string> Shown;
};

void PrintTo(const LineCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LineAssemblyTest : public ReadingTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineAssemblyTest, ShowsEachLineAsTheIndicatorSentIt) {
  StreamingIndicator Indicator(1);
  const LineCase& Case = GetParam();
  EXPECT_EQ(LinesShownFor(Indicator, Case.Sent, Case.Shown.size()), Case.Shown);
  EXPECT_TRUE(Driver->MessageBoxes().empty());
}

const std::string kHundred(100, 'A');

INSTANTIATE_TEST_SUITE_P(
    Lines, LineAssemblyTest,
    ::testing::Values(
        LineCase{"Successive", "WN001.250kg\r\nWN001.260kg\r\n", {"WN001.250kg", "WN001.260kg"}},
        LineCase{"CarriageReturnLineFeedAloneIsAnEmptyLine", "\r\n", {""}},
        LineCase{"HundredCharactersAreKept", kHundred + "\r\n", {kHundred}},
        LineCase{"HundredAndFirstDiscardsTheLineWhichRestartsAfterIt",
                 kHundred + "A" + "WN002.500kg\r\n",
                 {"WN002.500kg"}},
        LineCase{"NulEndsTheShownText",
                 "WN0\0"
                 "01.250kg\r\n"s,
                 {"WN0"}},
        LineCase{"AmpersandIsShownAsItIs", "WN&001kg\r\n", {"WN&001kg"}},
        LineCase{"BytesAreWindows1251Characters", "\xC2\xE5\xF1 1kg\r\n", {"Вес 1kg"}},
        LineCase{"LineFeedWithoutCarriageReturnStaysInTheLine", "A\nB\r\n", {"A\nB"}},
        LineCase{"ByteAfterCarriageReturnIsDroppedUnseen", "A\rBC\r\n", {"A", "C"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
