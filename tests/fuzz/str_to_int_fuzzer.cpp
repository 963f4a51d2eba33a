// StrToInt against a plain reading of its rules: same value for every text it accepts, and
// the conversion error with the text quoted for every other.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "sysutils.h"

namespace {

std::optional<int32_t> Reference(const std::string& Text) {
  static const std::regex Decimal("^ *([+-]?)([0-9]+)$");
  static const std::regex Hexadecimal("^ *([+-]?)(?:\\$|0[xX]|[xX])([0-9A-Fa-f]+)$");
  std::smatch Match;
  int Base = 10;
  if (!std::regex_match(Text, Match, Decimal)) {
    if (!std::regex_match(Text, Match, Hexadecimal)) return std::nullopt;
    Base = 16;
  }
  std::string Digits = Match[2].str();
  Digits.erase(0, std::min(Digits.find_first_not_of('0'), Digits.size() - 1));
  if (Digits.size() > 10) return std::nullopt;  // beyond 32 bits in either base
  const long long Magnitude = std::stoll(Digits, nullptr, Base);
  const long long Value = Match[1] == "-" ? -Magnitude : Magnitude;
  if (Value < INT32_MIN || Value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(Value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::optional<int32_t> Expected = Reference(Text);
  try {
    if (StrToInt(Text) != Expected) std::abort();
  } catch (const EConvertError& E) {
    if (Expected || E.Message() != "'" + Text + "' is not a valid integer value") std::abort();
  }
  return 0;
}
