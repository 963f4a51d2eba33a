#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "sysutils.h"

namespace {

std::optional<int> DigitValue(char C, int Base) {
  int Value = -1;
  if (C >= '0' && C <= '9') {
    Value = C - '0';
  } else if (C >= 'a' && C <= 'f') {
    Value = C - 'a' + 10;
  } else if (C >= 'A' && C <= 'F') {
    Value = C - 'A' + 10;
  }
  if (Value < 0 || Value >= Base) return std::nullopt;
  return Value;
}

// Hexadecimal is read as a magnitude with the same range rule as decimal: "$FFFFFFFF" is
// 4294967295 and fails rather than wrapping to -1, so no text silently becomes a negative
// speed, and "-$80000000" is the lowest value just as "-2147483648" is.
std::optional<int32_t> Parse(const std::string& S) {
  size_t I = 0;
  // Blanks are spaces only: a tab or line break before the number makes the text invalid.
  while (I < S.size() && S[I] == ' ') ++I;

  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) {
    Negative = S[I] == '-';
    ++I;
  }

  int Base = 10;
  if (I < S.size() && (S[I] == '$' || S[I] == 'x' || S[I] == 'X')) {
    Base = 16;
    ++I;
  } else if (I + 1 < S.size() && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Base = 16;
    I += 2;
  }

  // The magnitude may reach 2^31 for a negative number; stop as soon as it passes that so
  // any number of digits is safe.
  const int64_t Limit = Negative ? int64_t{1} << 31 : std::numeric_limits<int32_t>::max();
  const size_t FirstDigit = I;
  int64_t Magnitude = 0;
  for (; I < S.size(); ++I) {
    const std::optional<int> Digit = DigitValue(S[I], Base);
    if (!Digit) return std::nullopt;
    Magnitude = Magnitude * Base + *Digit;
    if (Magnitude > Limit) return std::nullopt;
  }
  if (I == FirstDigit) return std::nullopt;

  return static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
}

}  // namespace

int32_t StrToInt(const std::string& S) {
  if (const std::optional<int32_t> Value = Parse(S)) return *Value;
  throw EConvertError("'" + S + "' is not a valid integer value");
}
