#pragma once
// Turns the bytes of one scale's line into readings: framing, decoding (one style, or the
// style found by auto-detection) and the stability rule for styles without a flag.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scale/layout.h"
#include "scale/reading.h"

namespace scale {

struct AssemblerOptions {
  std::string format = "auto";             // a style or layout name, "/REGEX/" or "auto"
  std::int64_t settle_us = 500'000;        // unchanged this long: stable
  int tolerance = 0;                       // in units of the last decimal
  std::shared_ptr<const Layouts> layouts;  // the configuration's own, besides the shipped ones
};

class ReadingAssembler {
 public:
  using ReadingSink = std::function<void(Reading&&)>;

  // Throws FormatError for a format that names no style.
  ReadingAssembler(std::string scale_name, AssemblerOptions options);
  ~ReadingAssembler();
  ReadingAssembler(ReadingAssembler&&) noexcept;
  ReadingAssembler& operator=(ReadingAssembler&&) noexcept;

  // Bytes received at time_us; each frame they complete becomes one reading, in order.
  void Feed(std::string_view bytes, std::int64_t time_us, const ReadingSink& sink);
  // A new connection: a partial frame and the stability history are dropped; a style
  // already chosen by auto-detection is kept.
  void Restart();

  // The style decoding the frames: the one asked for, or the one auto-detection chose;
  // empty while it is still choosing.
  std::string_view Style() const;
  // Why auto-detection chose the style, in a few words; empty when it was asked for.
  std::string_view StyleReason() const;
  std::optional<std::string> TareCommand() const;
  std::optional<std::string> ZeroCommand() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace scale
