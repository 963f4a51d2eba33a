#pragma once
// One reading of a scale: what the indicator sent, and what it means when that could be
// decoded. A frame that cannot be decoded is still a reading (status unparsed), so nothing
// the indicator sends is lost.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scale {

enum class Kind { gross, net, tare, unknown };
enum class Status { ok, overload, underload, error, unparsed };

std::string_view ToString(Kind kind);
std::string_view ToString(Status status);

// The parts of a reading the hub worked out itself, rather than read where a description of
// the frame (a style, a layout, a pattern) says they are.
struct Inferred {
  // The catch-all style number's unit: what it made of the letters after the first number
  // of a frame nobody described (empty: none it knows). Set on every reading it decodes.
  bool unit = false;
  // The settle rule's: the frame says nothing of stability, so stable means the weight has
  // not changed for the settle time. Set whenever the rule decided, stable or not.
  bool stable = false;

  bool Any() const { return unit || stable; }
  friend bool operator==(const Inferred&, const Inferred&) = default;
};

// The names of the parts inferred, in the order of a reading's fields: "unit", "stable".
std::vector<std::string_view> InferredParts(const Inferred& inferred);

// What one frame says, as its decoder understood it.
struct Decoded {
  Status status = Status::unparsed;
  std::optional<double> value;  // present when the frame carries a weight
  std::string text;             // the weight exactly as shown: "1.250", "-0.550"
  int decimals = 0;             // digits after the point in text
  std::string unit;             // as the indicator sends it: "kg", "g", "lb"
  Kind kind = Kind::unknown;
  std::optional<bool> stable;  // absent when the style carries no stability flag
  // What the decoder guessed: only the catch-all number guesses, and only the unit; stable
  // is never set here (whether the settle rule decides is the assembler's business).
  Inferred inferred;
  std::string alibi{};  // the indicator's own number for the weighing, where its layout has one
};

struct Reading {
  std::string scale;         // the scale's name
  std::int64_t time_us = 0;  // when its frame ended, UTC microseconds since 1970
  // The frame's bytes as received: a line without its terminator; an STX frame, or a frame
  // of a layout with a framing of its own, whole.
  std::string raw;
  std::optional<double> value;
  std::string text;
  int decimals = 0;
  std::string unit;
  Kind kind = Kind::unknown;
  bool stable = false;
  Status status = Status::unparsed;
  // Which of unit and stable the hub inferred rather than read in the frame. A capture of a
  // scale with require_frame_stability takes no reading whose stability is inferred.
  Inferred inferred;
  // Earlier frames of the same undecodable text that this reading stands for: a line stuck
  // on one byte is passed on at most once a second, with the count of what it repeated.
  std::uint64_t repeats = 0;
  std::string alibi{};  // as Decoded's; empty when the frame has none
};

}  // namespace scale
