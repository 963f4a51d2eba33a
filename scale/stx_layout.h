#pragma once
// The continuous STX frame: STX, status bytes A B C, six weight digits, six tare digits,
// CR, and an optional checksum byte. Shared by its decoder, its writer and the framing.
//
// A: bits 0-2 where the decimal point is (0: X00, 1: X0, 2: X, 3: 0.X ... 7: 0.0000X),
//    bits 3-4 the increment, bit 5 always set.
// B: bit 0 net, bit 1 negative, bit 2 out of range (over, or under when negative),
//    bit 3 in motion, bit 4 kg (else lb), bit 5 always set.
// C: bits 0-2 the unit when it is neither lb nor kg, bit 5 always set.

#include <cstddef>
#include <optional>
#include <string_view>

namespace scale::stx {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kCr = '\r';
inline constexpr char kLf = '\n';

inline constexpr std::size_t kStatusA = 1;
inline constexpr std::size_t kStatusB = 2;
inline constexpr std::size_t kStatusC = 3;
inline constexpr std::size_t kWeight = 4;
inline constexpr std::size_t kDigits = 6;
inline constexpr std::size_t kEnd = kWeight + 2 * kDigits;  // the CR
inline constexpr std::size_t kLength = kEnd + 1;            // without the checksum

inline constexpr unsigned char kAlwaysSet = 0x20;
inline constexpr unsigned char kPointMask = 0x07;
inline constexpr unsigned char kCountByOne = 0x08;
inline constexpr unsigned char kNet = 0x01;
inline constexpr unsigned char kNegative = 0x02;
inline constexpr unsigned char kOutOfRange = 0x04;
inline constexpr unsigned char kMotion = 0x08;
inline constexpr unsigned char kKilograms = 0x10;
inline constexpr unsigned char kUnitMask = 0x07;

// Point positions 0 and 1 put zeros after the digits; 2 to 7 put the point 0 to 5 digits
// from the right. Decimals are negative for the trailing zeros.
inline int PointDecimals(unsigned code) { return static_cast<int>(code) - 2; }

// The unit of B bit 4 and C bits 0-2. Codes 4 and 5 have no agreed unit: they read "u4" and
// "u5"; 6 is the short ton ("ton"), 7 no unit ("").
std::string_view UnitName(unsigned char b, unsigned char c);
// The codes (B's kg bit, C's unit bits) of a unit name; nothing for a unit the frame
// cannot name.
struct UnitCode {
  unsigned char b;
  unsigned char c;
};
std::optional<UnitCode> CodeOfUnit(std::string_view unit);

// The bytes' sum, each taken as unsigned: what the checksum is reckoned from, also by the
// framing, which meets a frame in pieces.
inline unsigned ByteSum(std::string_view bytes) {
  unsigned sum = 0;
  for (const char byte : bytes) sum += static_cast<unsigned char>(byte);
  return sum;
}

// The byte that makes the frame's bytes (STX through CR) sum to 0 modulo 128.
char Checksum(std::string_view frame);
// Whether frame, its checksum byte last, sums to 0 modulo 128.
bool ChecksumHolds(std::string_view frame);

}  // namespace scale::stx
