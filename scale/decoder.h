#pragma once
// A frame style: turns one frame into what it says. One small decoder per style.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scale/layout.h"
#include "scale/reading.h"

namespace scale {

class Framer;

// A format name that names no style, or a pattern that does not compile; the message says
// which and why, in one line.
class FormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // The style's name: "w", "st", "sics", "stx", "number", "regex", or a layout's.
  virtual std::string_view Name() const = 0;
  // What the frame says, or nothing when the frame is not of this style. A frame of this
  // style that reports a fault (overload, a failed checksum) decodes, with that status.
  virtual std::optional<Decoded> Decode(std::string_view frame) const = 0;
  // The bytes that ask the indicator to tare or zero, when the style has such commands.
  virtual std::optional<std::string> TareCommand() const { return std::nullopt; }
  virtual std::optional<std::string> ZeroCommand() const { return std::nullopt; }
};

// "w", "st", "sics", "stx", "number", "/REGEX/" (named groups value, unit, stable, kind),
// the name of one of own layouts, or of a shipped layout. Throws FormatError. "auto" is not
// a style: see ReadingAssembler.
std::unique_ptr<Decoder> MakeDecoder(std::string_view format, const Layouts& own = {});

// Whether format names one of the five styles built in as code.
bool IsBuiltInStyle(std::string_view format);

// The formats auto-detection and the probe try, in the order that settles a tie: the most
// specific first (stx, sics, st, w), then the shipped layouts as their table lists them,
// the catch-all number last.
std::vector<std::string> DetectionOrder();

// The framer of a format whose layout frames its own way (a start byte, a fixed length, an
// end that is no line end); null when its frames are lines.
std::unique_ptr<Framer> OwnFramer(std::string_view format, const Layouts& own = {});

}  // namespace scale
