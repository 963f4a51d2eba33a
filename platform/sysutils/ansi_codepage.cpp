#include <array>
#include <string>

#include "sysutils.h"

namespace {

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are the contiguous range U+0410..U+044F.
// 0x98 has no character of its own; it becomes U+0098 as Windows converts it, so every byte
// still stands for exactly one character and nothing the device sent is lost.
constexpr std::array<char16_t, 0x40> kUpperHalf = {
    u'\u0402', u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u20AC', u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',
    u'\u0452', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u0098', u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',
    u'\u00A0', u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',
    u'\u0401', u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',
    u'\u00B0', u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',
    u'\u0451', u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',
};

char16_t CodePoint(unsigned char Byte) {
  if (Byte < 0x80) return Byte;
  if (Byte < 0xC0) return kUpperHalf[Byte - 0x80];
  return static_cast<char16_t>(0x0410 + (Byte - 0xC0));
}

void AppendUtf8(std::string& Out, char16_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

}  // namespace

std::string AnsiToUtf8(const std::string& Ansi) {
  std::string Out;
  Out.reserve(Ansi.size() * 2);
  for (const char C : Ansi) AppendUtf8(Out, CodePoint(static_cast<unsigned char>(C)));
  return Out;
}
