#pragma once
// What every decoded frame must hold, whatever the bytes: the weight's text in its one
// written form, its decimals and value agreeing with it, no weight without a text, and no
// stability inferred by a decoder (the settle rule is the assembler's, after decoding).

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "scale/reading.h"

namespace scale {

inline bool IsPlainDigit(char c) { return c >= '0' && c <= '9'; }

inline void CheckDecoded(const Decoded& decoded) {
  if (decoded.status == Status::unparsed) std::abort();
  if (decoded.inferred.stable) std::abort();
  if (!decoded.value) {
    if (!decoded.text.empty() || decoded.decimals != 0) std::abort();
    return;
  }
  std::string_view text = decoded.text;
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || (whole.size() > 1 && whole.front() == '0')) std::abort();
  if (point != std::string_view::npos && fraction.empty()) std::abort();
  bool zero = true;
  for (const std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      if (!IsPlainDigit(c)) std::abort();
      zero = zero && c == '0';
    }
  }
  if (negative && zero) std::abort();
  if (decoded.decimals != static_cast<int>(fraction.size())) std::abort();
  double value = 0;
  const auto [end, error] =
      std::from_chars(decoded.text.data(), decoded.text.data() + decoded.text.size(), value);
  if (error != std::errc() || end != decoded.text.data() + decoded.text.size() ||
      value != *decoded.value) {
    std::abort();
  }
}

// What every reading must hold: it infers only what its frame left unsaid, and only where it
// has a weight; the unit only when the catch-all number decoded it (the only style that
// guesses).
inline void CheckReading(const Reading& reading, bool catch_all_may_decode) {
  const bool weighed = reading.status == Status::ok && reading.value.has_value();
  if (reading.inferred.stable && !weighed) std::abort();
  if (reading.inferred.unit && !catch_all_may_decode) std::abort();
  if (reading.inferred.unit && !reading.value) std::abort();
}

}  // namespace scale
