#include "numbered_lines.h"

#include <cstdio>

std::string NumberedLine(uint32_t Number) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "WN%03u.%03ukg", Number / 1000 % 1000, Number % 1000);
  return Text;
}

std::optional<uint32_t> LineNumber(std::string_view Text) {
  if (Text.size() != kLineBytes - 2 || !Text.starts_with("WN") || !Text.ends_with("kg") ||
      Text[5] != '.')
    return std::nullopt;
  uint32_t Number = 0;
  for (std::size_t I = 2; I < 9; ++I) {
    if (I == 5) continue;
    if (Text[I] < '0' || Text[I] > '9') return std::nullopt;
    Number = Number * 10 + static_cast<uint32_t>(Text[I] - '0');
  }
  if (Number == 0) return std::nullopt;
  return Number;
}
