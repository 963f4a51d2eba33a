#pragma once
// A script of loads, as a person puts a scale through them: the scale empty, a load moving
// on, the load still, the load taken off under a tare (a negative net weight). Each step
// lasts its count of frames, or, without one, until the next press of the print key
// (SIGUSR1), which also ends a counted step early. The last step holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/frame_writer.h"

struct ScriptStep {
  std::string Name;                // empty, moving, still or negative
  std::optional<uint64_t> Frames;  // nothing: until the key
};

// "empty:20,moving,still:20,negative": steps with optional counts. Throws
// std::invalid_argument naming the part at fault.
std::vector<ScriptStep> ParseLoadScript(std::string_view Text);

class LoadScript {
 public:
  // Load: the weight, decimals and unit of the still step.
  LoadScript(std::vector<ScriptStep> Steps, scale::Sample Load);

  // The next frame's weight. Presses: the key's presses so far; each new one ends a step.
  scale::Sample Next(uint64_t Presses);
  // The name of the step a call to Next began, once.
  std::optional<std::string> TakeStepBegun();

 private:
  void Advance();

  std::vector<ScriptStep> FSteps;
  scale::Sample FLoad;
  size_t FStep = 0;
  uint64_t FInStep = 0;  // frames of the step so far
  uint64_t FPresses = 0;
  std::optional<std::string> FBegun;
};
