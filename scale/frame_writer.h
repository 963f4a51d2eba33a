#pragma once
// Writes frames as an indicator of each style sends them: for the simulator, the tests
// and the benchmarks' feeders.

#include <string>
#include <string_view>

#include "scale/reading.h"

namespace scale {

struct Sample {
  double value = 0;
  int decimals = 3;
  std::string unit = "kg";
  Kind kind = Kind::gross;
  bool stable = true;
  Status status = Status::ok;  // ok, overload or underload
};

// The whole frame with its terminator (CR LF for the line styles; for "stx" the STX frame
// with its CR and checksum). Throws FormatError for a style it cannot write.
std::string WriteFrame(std::string_view style, const Sample& sample);

}  // namespace scale
