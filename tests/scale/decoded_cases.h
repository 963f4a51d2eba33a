#pragma once
// Frames and what they must decode to, as the decoder suites' tables write them: one
// parameterised test (in decoders_test.cpp) over every style's and layout's table.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "decoded_printing.h"
#include "scale/reading.h"

namespace scale::cases {

inline Decoded Weight(std::string text, double value, int decimals, std::string unit, Kind kind,
                      std::optional<bool> stable, Status status = Status::ok) {
  Decoded d;
  d.status = status;
  d.value = value;
  d.text = std::move(text);
  d.decimals = decimals;
  d.unit = std::move(unit);
  d.kind = kind;
  d.stable = stable;
  return d;
}

// What the catch-all number reads: a weight whose unit is its guess.
inline Decoded CatchAll(std::string text, double value, int decimals, std::string unit, Kind kind,
                        std::optional<bool> stable) {
  Decoded d = Weight(std::move(text), value, decimals, std::move(unit), kind, stable);
  d.inferred.unit = true;
  return d;
}

// A frame that carries a status but no weight.
inline Decoded NoWeight(Status status, std::string unit = "", Kind kind = Kind::unknown,
                        std::optional<bool> stable = std::nullopt) {
  Decoded d;
  d.status = status;
  d.unit = std::move(unit);
  d.kind = kind;
  d.stable = stable;
  return d;
}

struct FrameCase {
  std::string style;  // a style's or a layout's name
  std::string frame;
  std::optional<Decoded> expected;  // nothing: not a frame of this style
};

inline void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << c.style << " " << testing::PrintToString(c.frame);
}

class StyleDecodes : public testing::TestWithParam<FrameCase> {};

inline constexpr auto gross = Kind::gross;
inline constexpr auto net = Kind::net;
inline constexpr auto tare = Kind::tare;
inline constexpr auto unknown = Kind::unknown;
inline constexpr std::nullopt_t unsaid = std::nullopt;
inline const std::optional<Decoded> rejected;

}  // namespace scale::cases
