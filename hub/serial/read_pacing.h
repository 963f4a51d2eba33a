#pragma once
// When to read a serial line next. An indicator's bytes arrive one character time apart
// (about 1 ms at 9600 baud), and reading each as it comes wakes the hub once per byte. Once
// the line shows how long its frames are, the next frame's end cannot come sooner than the
// bytes still missing take to arrive, so the link sleeps until just before then and reads
// the frame in one or two reads, without reading its end any later than before.

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "hub/serial/line_settings.h"

namespace hub {

// The time one character takes on the line: start bit, data bits, parity, stop bits.
std::chrono::nanoseconds CharacterTime(const LineSettings& line);

class ReadPacing {
 public:
  explicit ReadPacing(std::chrono::nanoseconds character_time) : character_time_(character_time) {}

  // What one read brought, and whether it filled the buffer; returns how long to wait
  // before reading again (zero: at once).
  std::chrono::nanoseconds After(std::string_view bytes, bool buffer_filled);
  // A new connection: what was learnt of the old one's frames no longer holds.
  void Restart();

 private:
  // The shortest of the last few distances between frame ends, in bytes; 0 while unknown.
  std::size_t ShortestFrame() const;

  const std::chrono::nanoseconds character_time_;
  bool frame_end_seen_ = false;
  bool in_terminator_ = false;  // the last byte ended a frame or followed such a byte
  std::size_t since_frame_end_ = 0;
  std::array<std::size_t, 8> distances_{};  // ring of the last frame lengths, 0 = none yet
  std::size_t next_distance_ = 0;
};

}  // namespace hub
