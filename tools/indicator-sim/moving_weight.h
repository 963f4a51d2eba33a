#pragma once
// A weight that settles and moves, as loads are put on a scale and taken off: it holds
// still at one load for a while (stable), then moves to the next (in motion), and so on.

#include <cstdint>

#include "scale/frame_writer.h"

struct Motion {
  uint64_t HoldFrames = 20;  // frames the weight stays at a load
  uint64_t MoveFrames = 10;  // frames it takes to reach the next one
};

// The weight of frame number Index: a net weight in kg with three decimals, starting at
// 1.250 kg, flagged stable while it holds still.
scale::Sample MovingWeight(uint64_t Index, const Motion& Motion);
