// The settle rule on timed sequences of weights: when a weight becomes stable, what starts
// a new run, and what a frame without a weight does to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scale/decoder.h"
#include "scale/stability.h"

namespace scale {
namespace {

struct Step {
  std::int64_t ms;
  std::string weight;  // a "w" style weight, or "OL" for a frame with an overload
  bool stable;
};

Decoded Frame(const std::string& weight) {
  static const std::unique_ptr<Decoder> w = MakeDecoder("w");
  if (weight == "OL") {
    Decoded overload;
    overload.status = Status::overload;
    return overload;
  }
  return *w->Decode("WN" + weight + "kg");
}

struct Sequence {
  std::string name;
  std::int64_t settle_ms;
  int tolerance;
  std::vector<Step> steps;
};

void PrintTo(const Sequence& s, std::ostream* out) { *out << s.name; }

class Settling : public testing::TestWithParam<Sequence> {};

TEST_P(Settling, MakesAWeightStableOnceItHasHeldForTheSettleTime) {
  SettleRule rule(GetParam().settle_ms * 1000, GetParam().tolerance);
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(rule.Settled(Frame(step.weight), step.ms * 1000), step.stable)
        << step.weight << " at " << step.ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Settling,
    testing::Values(
        Sequence{"unchanged for the settle time",
                 500,
                 0,
                 {{0, "1.250", false},
                  {200, "1.250", false},
                  {499, "1.250", false},
                  {500, "1.250", true},
                  {5000, "1.250", true}}},
        Sequence{"any change starts over",
                 500,
                 0,
                 {{0, "1.250", false},
                  {600, "1.250", true},
                  {700, "1.255", false},
                  {1100, "1.250", false},
                  {1599, "1.250", false},
                  {1600, "1.250", true}}},
        // Within the tolerance of the weight that began the run, not of the last one: a
        // slow creep does not pass for stable.
        Sequence{"a tolerance around the run's first weight",
                 500,
                 1,
                 {{0, "1.250", false},
                  {300, "1.251", false},
                  {500, "1.249", true},
                  {600, "1.251", true},
                  {700, "1.252", false},
                  {1200, "1.251", true}}},
        Sequence{"other decimals are another weight",
                 500,
                 5,
                 {{0, "1.250", false}, {600, "1.25", false}, {1100, "1.25", true}}},
        Sequence{"a frame with no weight ends the run",
                 500,
                 0,
                 {{0, "1.250", false},
                  {600, "1.250", true},
                  {650, "OL", false},
                  {700, "1.250", false},
                  {1200, "1.250", true}}},
        Sequence{"no settle time: stable at once", 0, 0, {{0, "1.250", true}, {1, "1.255", true}}},
        Sequence{"a clock set back starts over",
                 500,
                 0,
                 {{10000, "1.250", false},
                  {10600, "1.250", true},
                  {2000, "1.250", false},
                  {2500, "1.250", true}}}));

TEST(SettleRule, RestartForgetsTheRun) {
  SettleRule rule(500'000, 0);
  EXPECT_FALSE(rule.Settled(Frame("1.250"), 0));
  EXPECT_TRUE(rule.Settled(Frame("1.250"), 500'000));
  rule.Restart();
  EXPECT_FALSE(rule.Settled(Frame("1.250"), 600'000));
  EXPECT_TRUE(rule.Settled(Frame("1.250"), 1'100'000));
}

}  // namespace
}  // namespace scale
