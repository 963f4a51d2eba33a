// Layouts with a framing of their own: frames found by their start, end, length and
// checksum however the bytes arrive, noise between frames kept, and auto-detection
// finding such a layout in the same bytes the text lines are cut from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoded_printing.h"
#include "scale/decoder.h"
#include "scale/known_layouts.h"
#include "scale/layout_framer.h"
#include "scale/layout_parser.h"
#include "scale/reading_assembler.h"

namespace scale {
namespace {

using namespace std::string_literals;

struct Cut {
  std::string bytes;
  bool cut;
  bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& c, std::ostream* out) {
  *out << testing::PrintToString(c.bytes) << (c.cut ? " cut" : "");
}

// Every frame of input, fed whole and then a byte at a time: both must give the same.
std::vector<Cut> Frames(const Framing& framing, std::string_view input) {
  std::vector<Cut> whole;
  std::vector<Cut> bytewise;
  LayoutFramer at_once(framing);
  LayoutFramer one_by_one(framing);
  std::string_view rest = input;
  while (const auto frame = at_once.Next(rest))
    whole.push_back({std::string(frame->bytes), frame->cut});
  for (const char c : input) {
    std::string_view one(&c, 1);
    while (const auto frame = one_by_one.Next(one))
      bytewise.push_back({std::string(frame->bytes), frame->cut});
  }
  EXPECT_EQ(whole, bytewise);
  return whole;
}

Framing StartEnd(std::string start, std::string end) {
  Framing framing;
  framing.start = std::move(start);
  framing.end = std::move(end);
  return framing;
}

TEST(LayoutFramer, CutsByStartAndEndAndHandsOverNoiseButNotLineEnds) {
  const Framing framing = StartEnd("\x02", "\x03");
  EXPECT_EQ(Frames(framing,
                   "\x02"
                   "a\x03\r\n\x02"
                   "b\x03junk\x02"
                   "c\x03"),
            (std::vector<Cut>{{"\x02"
                               "a\x03",
                               false},
                              {"\x02"
                               "b\x03",
                               false},
                              {"junk", true},
                              {"\x02"
                               "c\x03",
                               false}}));
}

TEST(LayoutFramer, TakesTheChecksumAfterTheEndWhateverByteItIs) {
  Framing framing = StartEnd("\x02", "\r");
  framing.checksum.kind = ChecksumKind::sum;
  // The checksum of the first frame is a CR, of the second an STX.
  EXPECT_EQ(Frames(framing,
                   "\x02"
                   "a\r\r\x02"
                   "b\r\x02\x02"
                   "c\r!"),
            (std::vector<Cut>{{"\x02"
                               "a\r\r",
                               false},
                              {"\x02"
                               "b\r\x02",
                               false},
                              {"\x02"
                               "c\r!",
                               false}}));
}

TEST(LayoutFramer, CutsFixedLengthFramesThatHoldTheirOwnStartByte) {
  Framing framing;
  framing.start = "\xFF"s;
  framing.length = 4;
  EXPECT_EQ(Frames(framing, "\xFF\xFF\x01\x02\xFF\x03\xFF\x04"s),
            (std::vector<Cut>{{"\xFF\xFF\x01\x02"s, false}, {"\xFF\x03\xFF\x04"s, false}}));
}

TEST(LayoutFramer, WithoutAStartALineIsAFrameAndAnOverlongOneIsCutAndSkipped) {
  const Framing framing = StartEnd("", "\r\n");
  const std::string overlong(kLongestFrame + 10, 'x');
  EXPECT_EQ(
      Frames(framing, "\r\nab\r\n" + overlong + "\r\ncd\r\n"),
      (std::vector<Cut>{
          {"ab\r\n", false}, {std::string(kLongestFrame + 1, 'x'), true}, {"cd\r\n", false}}));
}

std::vector<Reading> Feed(ReadingAssembler& assembler, std::string_view bytes,
                          bool bytewise = false) {
  std::vector<Reading> readings;
  const auto keep = [&](Reading&& reading) { readings.push_back(std::move(reading)); };
  if (!bytewise) {
    assembler.Feed(bytes, 0, keep);
  } else {
    for (const char c : bytes) assembler.Feed(std::string_view(&c, 1), 0, keep);
  }
  return readings;
}

std::string Repeat(const std::string& frame, int times) {
  std::string bytes;
  for (int i = 0; i < times; ++i) bytes += frame;
  return bytes;
}

struct Stream {
  std::string layout;
  std::string frame;
  std::string text;  // the weight each frame says
};

void PrintTo(const Stream& s, std::ostream* out) { *out << s.layout; }

class DetectsALayout : public testing::TestWithParam<std::tuple<Stream, bool>> {};

// Until the layout is chosen the bytes come out as text lines, nothing lost; from the frame
// after the one that chose it, readings are the layout's.
TEST_P(DetectsALayout, FromItsFramesAndReadsOnInIt) {
  const auto& [stream, bytewise] = GetParam();
  ReadingAssembler assembler("s", AssemblerOptions{"auto", 500'000, 0, {}});
  const std::vector<Reading> readings = Feed(assembler, Repeat(stream.frame, 5), bytewise);
  EXPECT_EQ(assembler.Style(), stream.layout);
  EXPECT_NE(assembler.StyleReason().find("3 frames in a row"), std::string_view::npos);
  ASSERT_GE(readings.size(), 2u);
  for (std::size_t last = readings.size() - 2; last < readings.size(); ++last) {
    EXPECT_EQ(readings[last].raw, stream.frame);
    EXPECT_EQ(readings[last].text, stream.text);
  }
  assembler.Restart();
  const std::vector<Reading> after = Feed(assembler, stream.frame, bytewise);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].text, stream.text);
}

INSTANTIATE_TEST_SUITE_P(
    OwnFraming, DetectsALayout,
    testing::Combine(
        testing::Values(Stream{"reversed-digits", "=05.21000", "12.50"},
                        Stream{"bcd-binary", "\xFF\x43\x50\x12\x00\x00"s, "1.250"},
                        Stream{"stx-etx-status-letter", "\x02-   1.25N\x03", "-1.25"},
                        Stream{"soh-stx-bcc-eot", "\x01\x02S 01.250kgg\x03\x04", "1.250"},
                        Stream{"header-letters-xor-hex", "WG004.139kg3D\r\n", "4.139"}),
        testing::Bool()));

TEST(LayoutDetection, FramesWithFailedChecksumsDoNotChooseTheirLayout) {
  ReadingAssembler assembler("s", AssemblerOptions{"auto", 500'000, 0, {}});
  Feed(assembler, Repeat("\x02+00125031F\x03", 5));
  EXPECT_NE(assembler.Style(), "stx-xor-hex-decimals");
}

// Auto-detection on each shipped layout's own frames: no other style or layout, nor the
// catch-all, takes them first.
TEST(LayoutDetection, ChoosesEachShippedLayoutFromAStreamOfItsSample) {
  for (const Layout& layout : KnownLayouts()) {
    ReadingAssembler assembler("s", AssemblerOptions{"auto", 500'000, 0, {}});
    Feed(assembler, Repeat(layout.sample, 4));
    EXPECT_EQ(assembler.Style(), layout.name) << testing::PrintToString(layout.sample);
  }
}

// Moving, negative and out-of-range frames of the print-line families, which look alike
// and like the catch-all's numbers, go to their own layout too.
TEST(LayoutDetection, ChoosesEachPrintLineFamilyFromAMixOfItsFrames) {
  const Stream streams[] = {
      {"balance-marker-sign-apart", "?      18.32 g  \r\n  -    0.125 kg \r\n^     220.00 g  \r\n",
       ""},
      {"balance-id-sign-first",
       "N     -     8.50 kg \r\nN     +     8.47    \r\nT     +     1.48 kg \r\n", ""},
      {"weight-unit-marker-after",
       "     12.73 g     ?\r\n    -0.595 oz    ? TOTAL\r\n    192.21 g      \r\n", ""},
      {"sign-unit-letter-gn-status", "   12.35KGM\r\n-  1.250LN \r\n        KGO\r\n", ""},
  };
  for (const Stream& stream : streams) {
    ReadingAssembler assembler("s", AssemblerOptions{"auto", 500'000, 0, {}});
    Feed(assembler, stream.frame);
    EXPECT_EQ(assembler.Style(), stream.layout) << testing::PrintToString(stream.frame);
  }
}

// The README's worked example, as a user would copy it.
TEST(OwnLayout, TheWorkedExampleReadsItsFrames) {
  const Layouts own = ParseLayouts(R"(
[format.my-indicator]
start = "\u0002"
end = "\u0003"
fields = [
  { at = 0, width = 1, words = { G = "gross", N = "net" } },
  { at = 1, width = 1, sign = "-" },
  { at = 2, width = 7, weight = "text" },
  { at = 9, width = 2, unit = true },
  { at = 11, width = 1, words = { M = "motion" }, optional = true },
]
)",
                                   "hub.toml");
  ReadingAssembler assembler(
      "dock", AssemblerOptions{"my-indicator", 500'000, 0, std::make_shared<Layouts>(own)});
  const std::vector<Reading> readings = Feed(assembler, "\x02N+ 12.480kgM\x03\x02G-  0.250kg \x03");
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].text, "12.480");
  EXPECT_EQ(readings[0].kind, Kind::net);
  EXPECT_FALSE(readings[0].stable);
  EXPECT_EQ(readings[1].text, "-0.250");
  EXPECT_EQ(readings[1].unit, "kg");
  EXPECT_EQ(readings[1].kind, Kind::gross);
  EXPECT_TRUE(readings[1].stable);
}

// A weighbridge's ticket line with the indicator's own number for the weighing: kept as sent,
// blanks aside, and a line without it (a field marked optional) has none.
TEST(OwnLayout, TheIndicatorsOwnNumberIsKeptAsSent) {
  const Layouts own = ParseLayouts(R"(
[format.ticket]
end = "\r\n"
fields = [
  { at = 0, width = 6, alibi = true, optional = true },
  { at = 6, width = 9, weight = "text" },
  { at = 15, width = 2, unit = true },
]
)",
                                   "hub.toml");
  ReadingAssembler assembler("bridge",
                             AssemblerOptions{"ticket", 0, 0, std::make_shared<Layouts>(own)});
  const std::vector<Reading> readings =
      Feed(assembler, "000123   12.480kg\r\n 0124     0.250kg\r\n          1.000kg\r\n");
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_EQ(readings[0].alibi, "000123");
  EXPECT_EQ(readings[0].text, "12.480");
  EXPECT_EQ(readings[1].alibi, "0124");
  EXPECT_EQ(readings[2].alibi, "");
  EXPECT_EQ(readings[2].text, "1.000");
  EXPECT_THROW(ParseLayouts("[format.x]\nend = \"\\r\"\nfields = [{ at = 0, alibi = false }]\n", "x"),
               FormatError);
}

}  // namespace
}  // namespace scale
