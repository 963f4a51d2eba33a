#pragma once
// Layouts of devices the library does not ship, each as [format.device]: what the learner's
// tests put it through, in process and end to end against the simulator.

namespace unshipped_layouts {

// A fixed length after STX, a status letter, a sign column.
inline constexpr const char* kStxFixedLengthStatusLetter = R"([format.device]
sample = "\u0002S+   12.50kg"
start = "\u0002"
length = 13
fields = [
  { at = 0, width = 1, words = { S = "stable", M = "motion" } },
  { at = 1, width = 1, sign = "-" },
  { at = 2, width = 8, weight = "text" },
  { at = 10, width = 2, unit = true },
]
)";

// A CR LF line: gross or net, a floating sign, a motion marker column.
inline constexpr const char* kCrLfMarkerColumn = R"([format.device]
sample = "G     1.250 kg  \r\n"
end = "\r\n"
fields = [
  { at = 0, width = 1, words = { G = "gross", N = "net" } },
  { at = 2, width = 9, weight = "text" },
  { at = 11, width = 1, text = " " },
  { at = 12, width = 2, unit = true },
  { at = 15, width = 1, words = { M = "motion" }, optional = true },
]
)";

// Nothing in the frame changes but the weight, sent without its point.
inline constexpr const char* kCrNoStatusImpliedPoint = R"([format.device]
sample = "WT:+000250 LB\r"
end = "\r"
fields = [
  { at = 0, width = 3, text = "WT:" },
  { at = 3, width = 1, sign = "-" },
  { at = 4, width = 6, weight = "text", decimals = 2 },
  { at = 10, width = 1, text = " " },
  { at = 11, width = 2, unit = { LB = "lb" } },
]
)";

}  // namespace unshipped_layouts
