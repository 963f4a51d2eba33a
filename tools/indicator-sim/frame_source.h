#pragma once
// What one simulated port sends, frame after frame with its terminator: fixed lines, the
// slowly varying weight, frames of an indicator style for a weight that settles and
// moves, or the sample frame of a known layout.

#include <cstdint>
#include <functional>
#include <string>

#include "sim_options.h"

using FrameSource = std::function<std::string()>;

// Seed drives the noise. Throws UsageError for a malformed --lines list and
// std::runtime_error for a --file that cannot be read.
FrameSource MakeFrameSource(const SimOptions& Options, uint32_t Seed);
