#include "line_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Splits Text at unescaped Separator characters, if any, resolving the escapes in each part.
std::vector<std::string> SplitEscaped(std::string_view Text, std::optional<char> Separator) {
  std::vector<std::string> Lines(1);
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == Separator) {
      Lines.emplace_back();
      continue;
    }
    if (C != '\\') {
      Lines.back() += C;
      continue;
    }
    if (++I == Text.size()) throw std::invalid_argument("a backslash ends the text");
    switch (const char Escaped = Text[I]) {
      case '\\':
      case ',':
        Lines.back() += Escaped;
        break;
      case 'r':
        Lines.back() += '\r';
        break;
      case 'n':
        Lines.back() += '\n';
        break;
      case 't':
        Lines.back() += '\t';
        break;
      case '0':
        Lines.back() += '\0';
        break;
      case 'x': {
        const int High = I + 1 < Text.size() ? HexDigit(Text[I + 1]) : -1;
        const int Low = I + 2 < Text.size() ? HexDigit(Text[I + 2]) : -1;
        if (High < 0 || Low < 0) throw std::invalid_argument("\\x needs two hex digits");
        Lines.back() += static_cast<char>(High * 16 + Low);
        I += 2;
        break;
      }
      default:
        throw std::invalid_argument(std::string("unknown escape \\") + Escaped);
    }
  }
  return Lines;
}

// The scale's resolution: readings move in steps of 5 g.
constexpr double kStepKg = 0.005;

}  // namespace

std::string WeightLine(uint64_t Index) {
  // One slow swing between 0.5 and 2 kg every 300 readings, starting at 1.25 kg.
  const double Phase = 2 * std::numbers::pi * static_cast<double>(Index % 300) / 300;
  const double Kg = std::round((1.25 + 0.75 * std::sin(Phase)) / kStepKg) * kStepKg;
  char Text[32];
  std::snprintf(Text, sizeof Text, "WN%07.3fkg", Kg);
  return Text;
}

std::vector<std::string> SplitLineList(std::string_view List) { return SplitEscaped(List, ','); }

std::vector<std::string> ReadLineFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) throw std::runtime_error("cannot read " + Path);
  std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (Text.empty()) throw std::runtime_error(Path + " holds no lines");
  if (Text.back() == '\n') Text.pop_back();
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (;;) {
    const size_t End = Text.find('\n', Start);
    std::string_view Line(Text.data() + Start, (End == Text.npos ? Text.size() : End) - Start);
    if (Line.ends_with('\r')) Line.remove_suffix(1);
    try {
      Lines.push_back(SplitEscaped(Line, std::nullopt).front());
    } catch (const std::invalid_argument& E) {
      throw std::runtime_error(Path + " line " + std::to_string(Lines.size() + 1) + ": " +
                               E.what());
    }
    if (End == Text.npos) break;
    Start = End + 1;
  }
  return Lines;
}

LineSource::LineSource(std::vector<std::string> FixedLines, LineStyle Style, uint32_t Seed)
    : LineSource(
          Style, Seed,
          FixedLines.empty() ? LineMaker(WeightLine)
                             : [Lines = std::move(FixedLines)](uint64_t Index) {
                                 return Lines[Index % Lines.size()];
                               }) {}

LineSource::LineSource(LineStyle Style, uint32_t Seed, LineMaker MakeLine)
    : FMakeLine(std::move(MakeLine)), FStyle(Style), FRandom(Seed) {}

std::string LineSource::Next() {
  std::string Line = FMakeLine(FIndex);
  ++FIndex;

  if (FStyle.Length) {
    const size_t Kept = std::min(Line.size(), *FStyle.Length);
    Line.resize(Kept);
    for (size_t Column = Kept; Column < *FStyle.Length; ++Column) {
      Line += static_cast<char>('0' + Column % 10);
    }
  }
  if (FStyle.Nul) Line.insert(Line.size() / 2, 1, '\0');
  if (FStyle.Noise) {
    std::uniform_int_distribution<int> Count(1, 3);
    std::uniform_int_distribution<int> Byte(0, 255);
    for (int N = Count(FRandom); N > 0; --N) {
      char Noise;
      do Noise = static_cast<char>(Byte(FRandom));
      while (Noise == '\r' || Noise == '\n');
      std::uniform_int_distribution<size_t> Where(0, Line.size());
      Line.insert(Where(FRandom), 1, Noise);
    }
  }
  Line += FStyle.CrOnly ? "\r" : "\r\n";
  return Line;
}
