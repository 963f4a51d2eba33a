// Framing: every way a line or an STX frame can end, cut or be interrupted, and the same
// frames however the bytes are split into reads.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scale/frame_splitter.h"

namespace scale {
namespace {

using namespace std::string_literals;

// A frame as expected: its bytes, and whether it is cut.
using Frames = std::vector<std::pair<std::string, bool>>;

Frames SplitInChunks(const std::string& input, std::size_t chunk) {
  FrameSplitter splitter;
  Frames frames;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    std::string_view bytes = std::string_view(input).substr(at, chunk);
    while (const std::optional<Frame> frame = splitter.Next(bytes)) {
      frames.emplace_back(frame->bytes, frame->cut);
    }
    EXPECT_TRUE(bytes.empty());
  }
  return frames;
}

// STX, status, weight and tare digits, CR: an STX frame of the usual layout.
const std::string kStxFrame = "\x02-0 001250000000\r"s;
const std::string kStxChecksum = "\x2c"s;  // makes kStxFrame's bytes sum to 0 modulo 128
const std::string kOtherStxFrame = "\x02-; 001250000000\r"s;
const std::string kOtherStxChecksum = "\x21"s;
const std::string kLfChecksumFrame = "\x02-0 069999000000\r"s;   // its checksum would be LF
const std::string kStxChecksumFrame = "\x02-0 599999000000\r"s;  // its checksum is STX

struct SplitCase {
  std::string name;
  std::string input;
  Frames expected;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class Splitting : public testing::TestWithParam<SplitCase> {};

// Byte by byte, all at once, and every chunk size between: the same frames.
TEST_P(Splitting, GivesTheSameFramesHoweverTheBytesArrive) {
  const std::string& input = GetParam().input;
  for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
    EXPECT_EQ(SplitInChunks(input, chunk), GetParam().expected) << "chunks of " << chunk;
  }
}

const std::string k256(256, 'x');
const std::string k300(300, 'y');

INSTANTIATE_TEST_SUITE_P(
    Frames, Splitting,
    testing::Values(
        SplitCase{"any mix of line ends", "A\rB\nC\r\nD\n\rE\r\r\nF",
                  Frames{{"A", false}, {"B", false}, {"C", false}, {"D", false}, {"E", false}}},
        SplitCase{"empty lines make no frame", "\r\n\r\n\n\n\r\rX\r\n", Frames{{"X", false}}},
        SplitCase{"binary bytes stay in the line", "A\0B\x01\x7f\xff\x03\r\n"s,
                  Frames{{"A\0B\x01\x7f\xff\x03"s, false}}},
        SplitCase{"a line of the longest length is whole", k256 + "\r\nok\n",
                  Frames{{k256, false}, {"ok", false}}},
        SplitCase{"a longer line is cut and the rest dropped", k256 + k300 + "\r\nok\n",
                  Frames{{k256, true}, {"ok", false}}},
        SplitCase{"a cut line ends at LF too", k256 + "z\nok\r",
                  Frames{{k256, true}, {"ok", false}}},
        SplitCase{"STX frames without checksum", kStxFrame + kStxFrame,
                  Frames{{kStxFrame, false}, {kStxFrame, false}}},
        // The first frame is out before its checksum is known; the checksum teaches.
        SplitCase{"STX frames with checksum",
                  kStxFrame + kStxChecksum + kOtherStxFrame + kOtherStxChecksum + kStxFrame +
                      kStxChecksum,
                  Frames{{kStxFrame, false},
                         {kOtherStxFrame + kOtherStxChecksum, false},
                         {kStxFrame + kStxChecksum, false}}},
        // LF after CR is a line end, never learnt as a checksum, even where it would be
        // the right one.
        SplitCase{"STX frames with CR LF", kLfChecksumFrame + "\n" + kLfChecksumFrame + "\n",
                  Frames{{kLfChecksumFrame, false}, {kLfChecksumFrame, false}}},
        // A byte that is not the frame's checksum teaches nothing: it starts a line.
        SplitCase{"a wrong byte after an STX frame", kStxFrame + "Z" + kStxFrame + kStxChecksum,
                  Frames{{kStxFrame, false}, {"Z", false}, {kStxFrame, false}}},
        SplitCase{"a checksum that is STX",
                  kStxFrame + kStxChecksum + kStxChecksumFrame + "\x02" + kStxFrame + kStxChecksum,
                  Frames{{kStxFrame, false},
                         {kStxChecksumFrame + "\x02", false},
                         {kStxFrame + kStxChecksum, false}}},
        // Once checksums are known, an STX where one should be is the next frame.
        SplitCase{"a stream that stops sending checksums",
                  kStxFrame + kStxChecksum + kStxFrame + kStxFrame + kStxFrame,
                  Frames{{kStxFrame, false}, {kStxFrame, false}, {kStxFrame, false}}},
        SplitCase{"an STX frame ends at ETX", "\x02 1.250kg\x03\x02 1.255kg\x03",
                  Frames{{"\x02 1.250kg\x03", false}, {"\x02 1.255kg\x03", false}}},
        SplitCase{"LF inside an STX frame",
                  "\x02"
                  "A\nB\r",
                  Frames{{"\x02"
                          "A\nB\r",
                          false}}},
        SplitCase{"STX ends a line", "abc" + kStxFrame, Frames{{"abc", false}, {kStxFrame, false}}},
        SplitCase{"STX cuts an STX frame short",
                  "\x02"
                  "AB" +
                      kStxFrame,
                  Frames{{"\x02"
                          "AB",
                          true},
                         {kStxFrame, false}}},
        SplitCase{"a long STX frame is cut", "\x02" + k300 + "\rok\r",
                  Frames{{"\x02" + k300.substr(0, 255), true}, {"ok", false}}},
        SplitCase{"a cut STX frame loses its checksum too",
                  kStxFrame + kStxChecksum + "\x02" + k300 + "\r" + kStxChecksum + kStxFrame +
                      kStxChecksum,
                  Frames{{kStxFrame, false},
                         {"\x02" + k300.substr(0, 255), true},
                         {kStxFrame + kStxChecksum, false}}},
        SplitCase{"a long line resumes at STX", k300 + kStxFrame,
                  Frames{{k300.substr(0, 256), true}, {kStxFrame, false}}}));

// A frame is handed over with the byte that ends it: nothing waits for the next frame.
TEST(FrameSplitter, HandsOverEachFrameWithItsLastByte) {
  FrameSplitter splitter;
  std::string_view bytes = "WN001.250kg\r";
  EXPECT_EQ(splitter.Next(bytes)->bytes, "WN001.250kg");

  bytes = kStxFrame;
  EXPECT_EQ(splitter.Next(bytes)->bytes, kStxFrame);
  bytes = kStxChecksum;
  EXPECT_FALSE(splitter.Next(bytes));  // learnt: the next STX frame ends at its checksum
  bytes = kStxFrame;
  EXPECT_FALSE(splitter.Next(bytes));
  bytes = kStxChecksum;
  EXPECT_EQ(splitter.Next(bytes)->bytes, kStxFrame + kStxChecksum);
}

TEST(FrameSplitter, RestartDropsThePartialFrameAndWhatWasLearnt) {
  FrameSplitter splitter;
  const std::string before = kStxFrame + kStxChecksum + "WN001";
  std::string_view bytes = before;
  EXPECT_EQ(splitter.Next(bytes)->bytes, kStxFrame);
  EXPECT_FALSE(splitter.Next(bytes));
  splitter.Restart();
  const std::string after = ".250kg\r" + kStxFrame;
  bytes = after;
  EXPECT_EQ(splitter.Next(bytes)->bytes, ".250kg");
  EXPECT_EQ(splitter.Next(bytes)->bytes, kStxFrame);  // no checksum awaited any more
}

}  // namespace
}  // namespace scale
