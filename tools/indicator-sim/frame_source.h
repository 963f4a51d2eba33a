#pragma once
// What one simulated port sends, frame after frame with its terminator: fixed lines, the
// slowly varying weight, frames of an indicator style for a weight that settles and
// moves, or the sample frame of a known layout.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sim_options.h"

using FrameSource = std::function<std::string()>;

// What a --script tells as it plays: the print key's presses so far, and where to say
// that a step began.
struct ScriptWatch {
  const std::atomic<uint64_t>* Presses = nullptr;
  std::function<void(const std::string& Step)> StepBegun;
};

// Seed drives the noise. Throws UsageError for a malformed --lines list and
// std::runtime_error for a --file that cannot be read.
FrameSource MakeFrameSource(const SimOptions& Options, uint32_t Seed, ScriptWatch Watch = {});
