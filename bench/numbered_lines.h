#pragma once
// The lines the benchmarks stream, shaped like an indicator's readings so that every reader
// does the work a real reading costs: WN000.001kg, WN000.002kg, ... each 13 bytes with its
// CR LF. The number makes a lost or repeated line visible. Filler lines, sent before and
// after the numbered run, keep a reader busy while it starts and stops.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t kLineBytes = 13;
constexpr uint32_t kMostLines = 999999;
constexpr std::string_view kFillerLine = "WU000.000kg";

// The text of line Number (1 to kMostLines), without its CR LF.
std::string NumberedLine(uint32_t Number);
// The number of a numbered line's text; nothing for any other text.
std::optional<uint32_t> LineNumber(std::string_view Text);
