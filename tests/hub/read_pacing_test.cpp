// The link's pause between reads: never past the earliest moment a frame can end, and no
// pause at all when bytes come faster than the line's pace or frames are not yet known.
#include "hub/serial/read_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using hub::ReadPacing;

TEST(CharacterTime, CountsStartDataParityAndStopBits) {
  struct Case {
    const char* line;
    std::chrono::nanoseconds time;
  };
  for (const Case& c : std::vector<Case>{
           {"9600:8N1", 1'041'666ns},    // 10 bits
           {"9600:7E1", 1'041'666ns},    // 10 bits
           {"9600:8E2", 1'250'000ns},    // 12 bits
           {"4800:5N1.5", 1'562'500ns},  // 7.5 bits
           {"115200:8N1", 86'805ns},
       })
    EXPECT_EQ(hub::CharacterTime(hub::ParseLineSettings(c.line)), c.time) << c.line;
}

constexpr auto kChar = 1ms;  // a round character time keeps the table readable

TEST(ReadPacing, WaitsUntilJustBeforeTheEarliestEndOfTheNextFrame) {
  // Each row is one read, in order, on one line of 13-byte frames ("WN001.250kg\r\n").
  struct Read {
    std::string bytes;
    bool filled;
    std::chrono::nanoseconds wait;
    const char* why;
  };
  ReadPacing pacing(kChar);
  for (const Read& read : std::vector<Read>{
           {"WN001.2", false, 0ms, "no frame end seen yet"},
           {"50kg\r", false, 0ms, "one end: no frame length yet"},
           {"\nWN001.250kg\r", false, 0ms, "a whole frame in one read: not paced"},
           {"\n", false, 11ms, "12 bytes to the next end; the next may come at once"},
           {"WN001", false, 6ms, "7 to come"},
           {".25", false, 3ms, "4 to come"},
           {"0k", false, 1ms, "2 to come"},
           {"g", false, 0ms, "the end is the next byte"},
           {"\r", false, 12ms, "the frame ended: a whole frame to come"},
           {"\nWN0", true, 0ms, "the buffer was filled: read on at once"},
       }) {
    EXPECT_EQ(pacing.After(read.bytes, read.filled), read.wait) << read.why;
  }
}

TEST(ReadPacing, LearnsTheShortestOfRecentFramesAndForgetsOnRestart) {
  ReadPacing pacing(kChar);
  pacing.After("\r\n1.25\r\n12.255\r\n", false);  // frames of 6 and 8 bytes
  EXPECT_EQ(pacing.After("1", false), 3ms);       // "\n1.25\r" may come again: 4 to its end
  pacing.Restart();
  EXPECT_EQ(pacing.After("1", false), 0ms);
}

TEST(ReadPacing, NoiseWithoutFrameEndsIsReadAsItComes) {
  ReadPacing pacing(kChar);
  pacing.After("WN1\r\nWN2\r\n", false);  // frames of 5 bytes
  EXPECT_EQ(pacing.After("\x01\x02", false), 1ms);
  EXPECT_EQ(pacing.After(std::string("\x7f\xfe\x00", 3), false), 0ms);  // longer than a frame
  EXPECT_EQ(pacing.After("\xff", false), 0ms);
  EXPECT_EQ(pacing.After("\x03", false), 4ms);  // ETX ends a frame too: a whole one to come
}

}  // namespace
