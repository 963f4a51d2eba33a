#pragma once
// What the simulated indicator says: one line after another, terminator included.

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

struct LineStyle {
  std::optional<size_t> Length = std::nullopt;  // cut or pad every line to this many characters
  bool Nul = false;                             // a NUL byte in the middle of every line
  bool Noise = false;                           // random bytes mixed into every line
  bool CrOnly = false;                          // CR without LF at the end
};

class LineSource {
 public:
  // The text of line number Index, before it is shaped and ended.
  using LineMaker = std::function<std::string(uint64_t Index)>;

  // Fixed lines are sent in turn, over and over; with none, a slowly varying weight.
  LineSource(std::vector<std::string> FixedLines, LineStyle Style, uint32_t Seed);
  LineSource(LineStyle Style, uint32_t Seed, LineMaker MakeLine);
  std::string Next();

 private:
  LineMaker FMakeLine;
  LineStyle FStyle;
  std::mt19937 FRandom;
  uint64_t FIndex = 0;
};

// The weight reading number Index of the default stream, such as WN001.250kg.
std::string WeightLine(uint64_t Index);

// A comma-separated list of lines; \, \\ \r \n \t \0 \xHH are escapes.
std::vector<std::string> SplitLineList(std::string_view List);
// The lines of a file with the same escapes; a CR before each LF is dropped. Throws
// std::runtime_error when the file cannot be read.
std::vector<std::string> ReadLineFile(const std::string& Path);
