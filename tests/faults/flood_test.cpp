// Streams that never make a proper reading, sent as fast as the window takes them: the
// message pump keeps turning, the label never holds more than 100 characters, and a
// disconnect click ends the connection as on any other stream.

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "fault_fixture.h"
#include "scripted_indicator.h"

namespace {

using namespace std::string_literals;

// Passes of the message pump the window must make while the stream flows.
constexpr int kPumpPasses = 200;

size_t Characters(const std::string& Utf8) {
  return static_cast<size_t>(
      std::count_if(Utf8.begin(), Utf8.end(), [](char C) { return (C & 0xC0) != 0x80; }));
}

// 250 characters without a line end, then CR LF.
const std::string kOverLongLine = [] {
  std::string Line;
  for (int Column = 0; Column < 250; ++Column) Line += static_cast<char>('0' + Column % 10);
  return Line;
}();

ScriptedIndicator::Source EightBitNoise() {
  return [Random = std::mt19937(20240601)]() mutable {
    std::string Chunk(256, '\0');
    for (char& Byte : Chunk) Byte = static_cast<char>(Random() & 0xFF);
    return Chunk;
  };
}

struct FloodCase {
  const char* Name;
  std::function<ScriptedIndicator::Source()> MakeSource;
  std::optional<std::string> Shown;  // a text lblWeight must reach while the stream flows
};

void PrintTo(const FloodCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Flood : public FaultTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(Flood, KeepsThePumpTurningAndHonoursTheDisconnectClick) {
  const FloodCase& Case = GetParam();
  ScriptedIndicator Indicator(1);
  Indicator.Stream(Case.MakeSource(), std::chrono::milliseconds(0), std::chrono::seconds(10));
  int Passes = 0;
  size_t Longest = 0;
  std::string ShownAtClick;
  Driver->RunWhen(
      [&] {
        if (!LooksConnected()) return false;
        Longest = std::max(Longest, Characters(Weight()));
        return ++Passes >= kPumpPasses && (!Case.Shown || Weight() == *Case.Shown);
      },
      [&] {
        ShownAtClick = Weight();
        ClickConnect();
      });
  ClickConnect();
  Indicator.Stop();

  ExpectNoMessageBox();
  ExpectDisconnected();
  EXPECT_EQ(Weight(), kPlaceholder);
  EXPECT_GE(Passes, kPumpPasses);
  EXPECT_LE(Longest, 100u);
  if (Case.Shown) {
    EXPECT_EQ(ShownAtClick, *Case.Shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Flood,
    ::testing::Values(
        // Every line is empty; the byte after each CR is taken as its line feed.
        FloodCase{"OnlyCarriageReturns", [] { return Repeat(std::string(64, '\r')); }, ""},
        // No line ever ends: the text grows to 100 characters and starts again, unseen.
        FloodCase{"OnlyLineFeeds", [] { return Repeat(std::string(64, '\n')); }, "WN000.000kg"},
        // The shown text ends at the first NUL.
        FloodCase{"NulBytes",
                  [] {
                    return Repeat(
                        "WN\0"
                        "01.250kg\r\n\0\0\0\r\n"s);
                  },
                  "WN"},
        FloodCase{"EightBitNoise", EightBitNoise, std::nullopt},
        // Characters 101 and 202 each empty the line: the last 48 remain.
        FloodCase{"OverLongLines", [] { return Repeat(kOverLongLine + "\r\n"); },
                  kOverLongLine.substr(202)}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
