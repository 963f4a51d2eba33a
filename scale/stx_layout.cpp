#include "scale/stx_layout.h"

#include <array>

namespace scale::stx {

namespace {

// By C's unit bits; 0 is lb or kg by B.
constexpr std::array<std::string_view, 8> kUnits = {"", "g", "t", "oz", "u4", "u5", "ton", ""};

}  // namespace

std::string_view UnitName(unsigned char b, unsigned char c) {
  const unsigned code = c & kUnitMask;
  if (code == 0) return (b & kKilograms) ? "kg" : "lb";
  return kUnits[code];
}

std::optional<UnitCode> CodeOfUnit(std::string_view unit) {
  if (unit == "kg") return UnitCode{kKilograms, 0};
  if (unit == "lb") return UnitCode{0, 0};
  for (unsigned char code = 1; code < kUnits.size(); ++code) {
    if (kUnits[code] == unit) return UnitCode{0, code};
  }
  return std::nullopt;
}

char Checksum(std::string_view frame) {
  return static_cast<char>((128 - ByteSum(frame) % 128) % 128);
}

bool ChecksumHolds(std::string_view frame) { return ByteSum(frame) % 128 == 0; }

}  // namespace scale::stx
