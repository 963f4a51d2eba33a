// A run of identical undecodable frames is passed on at most once a second with the count
// of what it stood for; every frame is accounted for, and nothing else is held back.
#include <gtest/gtest.h>

#include "hub/repeat_folder.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatFolder::Clock;

scale::Reading Frame(const std::string& raw, bool decoded = false) {
  scale::Reading reading;
  reading.raw = raw;
  reading.status = decoded ? scale::Status::ok : scale::Status::unparsed;
  return reading;
}

// What was passed on, as "raw+repeats" each.
std::string Passed(const std::vector<scale::Reading>& readings) {
  std::string text;
  for (const auto& reading : readings)
    text += reading.raw + "+" + std::to_string(reading.repeats) + " ";
  return text;
}

TEST(RepeatFolder, PassesAStuckLineOnceASecondWithItsCount) {
  const Clock::time_point t0{};
  RepeatFolder folder;
  std::string passed;
  for (int i = 0; i < 1000; ++i) passed += Passed(folder.Offer(Frame("\x02"), t0 + i * 1ms));
  EXPECT_EQ(passed, "\x02+0 ");  // the first, then 999 held
  ASSERT_EQ(folder.Due(), t0 + 1s);
  passed += Passed(folder.Offer(Frame("\x02"), t0 + 1s));  // the 1001st, a second on: 999 before it
  EXPECT_EQ(passed, "\x02+0 \x02+999 ");
  EXPECT_FALSE(folder.Due());

  folder.Offer(Frame("\x02"), t0 + 1500ms);
  folder.Offer(Frame("\x02"), t0 + 1600ms);
  EXPECT_EQ(folder.Due(), t0 + 2s);
  const auto held = folder.TakeHeld(t0 + 2s);  // the line fell silent: the timer passes it on
  ASSERT_TRUE(held);
  EXPECT_EQ(held->repeats, 1u);
  EXPECT_FALSE(folder.Due());
  EXPECT_TRUE(folder.Offer(Frame("\x02"), t0 + 2100ms).empty()) << "a second from the last passed";
}

TEST(RepeatFolder, HoldsNothingButRepeats) {
  const Clock::time_point t0{};
  struct Case {
    std::vector<scale::Reading> frames;
    std::string passed;
  };
  const Case cases[] = {
      // Decoded readings are never folded, the same weight or not.
      {{Frame("ST,GS,1", true), Frame("ST,GS,1", true), Frame("ST,GS,1", true)},
       "ST,GS,1+0 ST,GS,1+0 ST,GS,1+0 "},
      // Different undecodable texts each pass.
      {{Frame("a"), Frame("b"), Frame("a")}, "a+0 b+0 a+0 "},
      // A held repeat goes first when anything else comes.
      {{Frame("x"), Frame("x"), Frame("x"), Frame("ok", true)}, "x+0 x+1 ok+0 "},
      {{Frame("x"), Frame("x"), Frame("y")}, "x+0 x+0 y+0 "},
      // A decoded reading between two undecodable frames ends the run.
      {{Frame("x"), Frame("ok", true), Frame("x")}, "x+0 ok+0 x+0 "},
  };
  for (const Case& c : cases) {
    RepeatFolder folder;
    std::string passed;
    int ms = 0;
    for (auto frame : c.frames) passed += Passed(folder.Offer(std::move(frame), t0 + ++ms * 1ms));
    EXPECT_EQ(passed, c.passed);
  }
}

}  // namespace
}  // namespace hub
