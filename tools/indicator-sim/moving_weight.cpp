#include "moving_weight.h"

#include <array>
#include <cmath>

namespace {

// The loads in turn, in kg; an empty scale among them.
constexpr std::array<double, 5> kLoads = {1.250, 2.480, 0.735, 0.000, 4.905};
// Moving weights pass through steps of the scale's resolution.
constexpr double kStepKg = 0.005;

}  // namespace

scale::Sample MovingWeight(uint64_t Index, const Motion& Motion) {
  const uint64_t Cycle = Motion.HoldFrames + Motion.MoveFrames;
  const uint64_t Load = Index / Cycle;
  const uint64_t Into = Index % Cycle;
  const double From = kLoads[Load % kLoads.size()];
  scale::Sample Sample;
  Sample.kind = scale::Kind::net;
  if (Into < Motion.HoldFrames) {
    Sample.value = From;
    return Sample;
  }
  const double To = kLoads[(Load + 1) % kLoads.size()];
  const double Progress =
      static_cast<double>(Into - Motion.HoldFrames + 1) / static_cast<double>(Motion.MoveFrames);
  Sample.value = std::round((From + (To - From) * Progress) / kStepKg) * kStepKg;
  Sample.stable = false;
  return Sample;
}
