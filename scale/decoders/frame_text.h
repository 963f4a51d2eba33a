#pragma once
// Small scanners the text styles share: each takes what it recognises from the front of a
// frame and leaves the rest.

#include <optional>
#include <string_view>

#include "scale/reading.h"

namespace scale {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Indicators pad frames with blanks and some wrap them in control bytes (STX ... ETX, a
// stray NUL): what surrounds the text is not part of it.
inline std::string_view TrimFrame(std::string_view frame) {
  const auto outside = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; };
  while (!frame.empty() && outside(frame.front())) frame.remove_prefix(1);
  while (!frame.empty() && outside(frame.back())) frame.remove_suffix(1);
  return frame;
}

inline void SkipBlanks(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
}

// An optional sign, digits and at most one point, with at least one digit; empty (and
// rest unchanged) when rest does not start with such a number.
inline std::string_view TakeNumber(std::string_view& rest) {
  std::size_t at = rest.empty() || (rest[0] != '+' && rest[0] != '-') ? 0 : 1;
  std::size_t digits = 0;
  bool point = false;
  for (; at < rest.size(); ++at) {
    if (IsDigit(rest[at])) {
      ++digits;
    } else if (rest[at] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return {};
  const std::string_view number = rest.substr(0, at);
  rest.remove_prefix(at);
  return number;
}

inline std::string_view TakeLetters(std::string_view& rest) {
  std::size_t at = 0;
  while (at < rest.size() && IsLetter(rest[at])) ++at;
  const std::string_view letters = rest.substr(0, at);
  rest.remove_prefix(at);
  return letters;
}

// Whether rest starts with text, letters compared without case.
inline bool StartsWithNoCase(std::string_view rest, std::string_view text) {
  if (rest.size() < text.size()) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = rest[at];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != text[at]) return false;
  }
  return true;
}

// G, N or T, in either case: gross, net, tare.
inline std::optional<Kind> KindLetter(char c) {
  switch (c) {
    case 'G':
    case 'g':
      return Kind::gross;
    case 'N':
    case 'n':
      return Kind::net;
    case 'T':
    case 't':
      return Kind::tare;
    default:
      return std::nullopt;
  }
}

}  // namespace scale
