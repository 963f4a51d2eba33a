// From bytes to readings: what each reading carries, nothing the indicator sends lost,
// the same readings however the bytes arrive, the settle rule on the frames' times, and
// auto-detection choosing and naming each style.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoded_printing.h"
#include "scale/decoder.h"
#include "scale/reading_assembler.h"

namespace scale {
namespace {

using namespace std::string_literals;

std::vector<Reading> Feed(ReadingAssembler& assembler, std::string_view bytes,
                          std::int64_t time_us) {
  std::vector<Reading> readings;
  assembler.Feed(bytes, time_us,
                 [&](Reading&& reading) { readings.push_back(std::move(reading)); });
  return readings;
}

AssemblerOptions Format(std::string format, std::int64_t settle_us = 500'000) {
  return AssemblerOptions{std::move(format), settle_us, 0, {}};
}

const std::string kStxFrame = "\x02-0 001250000000\r"s;
const std::string kStxChecksum = "\x2c"s;

TEST(ReadingAssembler, AReadingCarriesTheScaleTheTimeTheRawFrameAndWhatItSays) {
  ReadingAssembler assembler("dock", Format("w", 0));
  const std::vector<Reading> readings = Feed(assembler, "WN001.250kg\r\nwt-00.550lb\n", 1234);
  ASSERT_EQ(readings.size(), 2u);
  // w frames say nothing of stability: the settle rule's word, marked inferred.
  const Inferred settled{.stable = true};
  Reading first{"dock", 1234,      "WN001.250kg", 1.25,       "1.250", 3,
                "kg",   Kind::net, true,          Status::ok, settled};
  EXPECT_EQ(readings[0], first);
  Reading second{"dock", 1234,       "wt-00.550lb", -0.55,      "-0.550", 3,
                 "lb",   Kind::tare, true,          Status::ok, settled};
  EXPECT_EQ(readings[1], second);
}

TEST(ReadingAssembler, AFrameNoStyleTakesIsStillAReadingWithItsRawBytes) {
  ReadingAssembler assembler("s", Format("w", 0));
  const std::string long_line(300, 'x');
  const std::vector<Reading> readings =
      Feed(assembler, "hello\r\nW\0N1kg\r\n"s + long_line + "\r\nWN1kg\r\n", 7);
  ASSERT_EQ(readings.size(), 4u);
  const std::vector<std::string> raws{"hello", "W\0N1kg"s, long_line.substr(0, 256)};
  for (std::size_t index = 0; index < raws.size(); ++index) {
    EXPECT_EQ(readings[index], (Reading{"s",
                                        7,
                                        raws[index],
                                        std::nullopt,
                                        "",
                                        0,
                                        "",
                                        Kind::unknown,
                                        false,
                                        Status::unparsed,
                                        {}}));
  }
  EXPECT_EQ(readings[3].status, Status::ok);
}

TEST(ReadingAssembler, AnStxFrameWithAWrongChecksumIsAnError) {
  ReadingAssembler assembler("s", Format("stx"));
  std::vector<Reading> readings =
      Feed(assembler, kStxFrame + kStxChecksum + kStxFrame + "\x2b" + kStxFrame + kStxChecksum, 1);
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_EQ(readings[1].status, Status::error);
  EXPECT_EQ(readings[1].raw, kStxFrame + "\x2b");
  EXPECT_FALSE(readings[1].value || readings[1].stable);
  EXPECT_EQ(readings[2].status, Status::ok);
  EXPECT_EQ(readings[2].raw, kStxFrame + kStxChecksum);
}

// A stream of every style with noise, binary bytes, a cut frame and checksums.
TEST(ReadingAssembler, ReadsTheSameByteByByteAsAllAtOnce) {
  const std::string stream = "WN001.250kg\r\nS S     100.00 g\r\n\x01\x02\xff noise\n" +
                             std::string(400, '7') + "\r\nST,GS,+0001.250kg\r" + kStxFrame +
                             kStxChecksum + kStxFrame + kStxChecksum + "US,NT,-0000.020 kg\r\n" +
                             "WN001.250kg\r\nWN001.250kg\r\nWN001.250kg\r\nST,GS,+1kg\r\n";
  for (const std::string format : {"auto", "w", "number"}) {
    ReadingAssembler whole("s", Format(format, 0));
    ReadingAssembler bytewise("s", Format(format, 0));
    std::vector<Reading> from_bytes;
    for (const char byte : stream) {
      for (Reading& reading : Feed(bytewise, std::string_view(&byte, 1), 5)) {
        from_bytes.push_back(std::move(reading));
      }
    }
    const std::vector<Reading> at_once = Feed(whole, stream, 5);
    EXPECT_EQ(at_once.size(), 12u) << format;
    EXPECT_EQ(from_bytes, at_once) << format;
    EXPECT_EQ(bytewise.Style(), whole.Style());
  }
}

TEST(ReadingAssembler, StyleWithoutAFlagSettlesByTheFramesTimes) {
  ReadingAssembler assembler("s", Format("w", 500'000));
  const std::vector<std::pair<std::int64_t, bool>> expected{
      {0, false}, {250'000, false}, {500'000, true}, {750'000, true}};
  for (const auto& [time_us, stable] : expected) {
    const std::vector<Reading> readings = Feed(assembler, "WN001.250kg\r\n", time_us);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].stable, stable) << time_us;
  }
  // Stable or not, the rule decided: inferred either way.
  EXPECT_EQ(Feed(assembler, "WN001.250kg\r\n", 760'000)[0].inferred, Inferred{.stable = true});
  // A reading nobody could decode leaves the run alone, and infers nothing.
  EXPECT_FALSE(Feed(assembler, "#\r\n", 800'000)[0].stable);
  EXPECT_FALSE(Feed(assembler, "#\r\n", 800'000)[0].inferred.Any());
  EXPECT_TRUE(Feed(assembler, "WN001.250kg\r\n", 850'000)[0].stable);
  EXPECT_FALSE(Feed(assembler, "WN001.255kg\r\n", 900'000)[0].stable);
}

TEST(ReadingAssembler, AFlagInTheFrameDecidesStabilityButNeverForAFault) {
  ReadingAssembler assembler("s", Format("st", 500'000));
  EXPECT_TRUE(Feed(assembler, "ST,GS,+0001.250kg\r\n", 0)[0].stable);
  EXPECT_FALSE(Feed(assembler, "US,GS,+0001.250kg\r\n", 900'000)[0].stable);
  const Reading over = Feed(assembler, "OL,GS,+9999.999kg\r\n", 1'000'000)[0];
  EXPECT_FALSE(over.stable);
  EXPECT_FALSE(over.inferred.Any());
  EXPECT_FALSE(Feed(assembler, "ST,GS,+0001.250kg\r\n", 2'000'000)[0].inferred.Any());
}

// The catch-all's readings say so: the unit is always its guess; stability is the frame's
// word where it has a marker, the settle rule's (inferred) where it has none.
TEST(ReadingAssembler, TheCatchAllMarksWhatItInferred) {
  ReadingAssembler assembler("s", Format("number", 500'000));
  struct Step {
    std::string frame;
    std::int64_t time_us;
    bool stable;
    Inferred inferred;
  };
  const Step steps[] = {
      {"  12.345 kg\r\n", 0, false, {.unit = true, .stable = true}},
      {"  12.345 kg ?\r\n", 600'000, false, {.unit = true}},
      {"  12.345 kg\r\n", 700'000, true, {.unit = true, .stable = true}},
      {"ST   12.345 kg\r\n", 800'000, true, {.unit = true}},
      {"\x02-  12.345KNM\r", 900'000, false, {.unit = true}},
      {"? -   12.345 kg\r\n", 2'000'000, false, {.unit = true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.frame));
    const std::vector<Reading> readings = Feed(assembler, step.frame, step.time_us);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].status, Status::ok);
    EXPECT_EQ(readings[0].stable, step.stable);
    EXPECT_EQ(readings[0].inferred, step.inferred);
  }
}

struct StyleFrame {
  std::string style;
  std::string frame;
};

void PrintTo(const StyleFrame& s, std::ostream* out) { *out << s.style; }

class AutoDetection : public testing::TestWithParam<StyleFrame> {};

// A specific style decodes its frames from the first; the catch-all number only once it is
// chosen, so that it never passes on another style's frame misread.
TEST_P(AutoDetection, ChoosesAndNamesTheStyleAfterThreeFramesInARow) {
  ReadingAssembler assembler("s", Format("auto"));
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_EQ(assembler.Style(), "") << frame;
    const std::vector<Reading> readings = Feed(assembler, GetParam().frame, frame);
    ASSERT_EQ(readings.size(), 1u);
    if (GetParam().style == "number" && frame < 3) {
      EXPECT_EQ(readings[0].status, Status::unparsed);
      continue;
    }
    EXPECT_EQ(readings[0].status, Status::ok);
    EXPECT_EQ(readings[0].text, "1.250");
  }
  EXPECT_EQ(assembler.Style(), GetParam().style);
}

INSTANTIATE_TEST_SUITE_P(Styles, AutoDetection,
                         testing::Values(StyleFrame{"stx", kStxFrame},
                                         StyleFrame{"sics", "S S      1.250 kg\r\n"},
                                         StyleFrame{"st", "ST,GS,+0001.250kg\r\n"},
                                         StyleFrame{"w", "WN001.250kg\r\n"},
                                         StyleFrame{"number", "Weight: 1.250 kg\r\n"}));

TEST(AutoDetection, IsNotFooledByOneOddFrame) {
  ReadingAssembler assembler("s", Format("auto"));
  const std::vector<Reading> readings =
      Feed(assembler, "WN001.250kg\r\nWN001.250kg\r\nGROSS 12 kg\r\n", 1);
  EXPECT_EQ(readings[2].text, "12");  // still decoded, by the style that takes it
  EXPECT_EQ(assembler.Style(), "");
  Feed(assembler, "WN001.250kg\r\n~~~\r\nWN001.250kg\r\nWN001.250kg\r\n", 2);
  EXPECT_EQ(assembler.Style(), "");
  Feed(assembler, "WN001.250kg\r\n", 3);
  EXPECT_EQ(assembler.Style(), "w");
}

TEST(AutoDetection, OnceChosenTheStyleAloneDecodes) {
  ReadingAssembler assembler("s", Format("auto"));
  Feed(assembler, "ST,GS,+0001.250kg\r\nST,GS,+0001.250kg\r\nST,GS,+0001.250kg\r\n", 1);
  ASSERT_EQ(assembler.Style(), "st");
  const std::vector<Reading> readings = Feed(assembler, "WN001.250kg\r\n12 kg\r\n", 2);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].status, Status::unparsed);
  EXPECT_EQ(readings[1].status, Status::unparsed);
  EXPECT_EQ(assembler.Style(), "st");
}

TEST(ReadingAssembler, OffersTheCommandsOfTheStyleInUse) {
  ReadingAssembler sics("s", Format("sics"));
  EXPECT_EQ(sics.Style(), "sics");
  EXPECT_EQ(sics.TareCommand(), "T\r\n");
  EXPECT_EQ(sics.ZeroCommand(), "Z\r\n");

  ReadingAssembler detecting("s", Format("auto"));
  EXPECT_EQ(detecting.TareCommand(), std::nullopt);
  Feed(detecting, "S S 1 g\r\nS D 2 g\r\nS S 2 g\r\n", 1);
  EXPECT_EQ(detecting.TareCommand(), "T\r\n");

  ReadingAssembler w("s", Format("w"));
  EXPECT_EQ(w.TareCommand(), std::nullopt);
  EXPECT_EQ(w.ZeroCommand(), std::nullopt);

  ReadingAssembler pattern("s", Format("/(?<value>\\d+)/"));
  EXPECT_EQ(pattern.Style(), "regex");
}

TEST(ReadingAssembler, RestartDropsThePartialFrameAndTheRunButKeepsTheChosenStyle) {
  ReadingAssembler assembler("s", Format("auto"));
  Feed(assembler, "WN001.250kg\r\nWN001.250kg\r\nWN001.250kg\r\nWN00", 0);
  EXPECT_TRUE(Feed(assembler, "1.250kg\r\nWN001.2", 600'000)[0].stable);
  assembler.Restart();
  const std::vector<Reading> readings = Feed(assembler, "50kg\r\nWN001.250kg\r\n", 700'000);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].status, Status::unparsed);  // the rest of a frame from before
  EXPECT_EQ(readings[1].status, Status::ok);
  EXPECT_FALSE(readings[1].stable);
  EXPECT_EQ(assembler.Style(), "w");
}

TEST(ReadingAssembler, AMovedAssemblerGoesOnWithThePartialFrame) {
  ReadingAssembler first("s", Format("w"));
  Feed(first, "WN001", 0);
  ReadingAssembler second = std::move(first);
  const std::vector<Reading> readings = Feed(second, ".250kg\r", 1);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].text, "1.250");
}

TEST(ReadingAssembler, RefusesAFormatThatNamesNoStyle) {
  for (const std::string format : {"", "Auto", "json", "/(/", "/\\d+/"}) {
    EXPECT_THROW(ReadingAssembler("s", Format(format)), FormatError) << format;
  }
}

}  // namespace
}  // namespace scale
