#include "hub/serial/read_pacing.h"

#include <algorithm>

namespace hub {
namespace {

// Bytes that end a frame in every framing the hub reads: CR, LF, and ETX.
bool EndsFrame(char byte) { return byte == '\r' || byte == '\n' || byte == '\x03'; }

}  // namespace

std::chrono::nanoseconds CharacterTime(const LineSettings& line) {
  // In half bits, so that 1.5 stop bits count exactly.
  const int stop_half_bits = line.stop_bits == StopBits::one            ? 2
                             : line.stop_bits == StopBits::one_and_half ? 3
                                                                        : 4;
  const int half_bits =
      2 * (1 + line.data_bits + (line.parity == Parity::none ? 0 : 1)) + stop_half_bits;
  return std::chrono::nanoseconds(half_bits * 1'000'000'000LL / (2LL * line.speed));
}

std::chrono::nanoseconds ReadPacing::After(std::string_view bytes, bool buffer_filled) {
  for (const char byte : bytes) {
    const bool ends = EndsFrame(byte);
    // The first of a run of terminators ends the frame (CR of CR LF); the rest belong to
    // the next frame's count.
    if (ends && !in_terminator_) {
      if (frame_end_seen_) {
        distances_[next_distance_] = since_frame_end_ + 1;
        next_distance_ = (next_distance_ + 1) % distances_.size();
      }
      frame_end_seen_ = true;
      since_frame_end_ = 0;
    } else {
      ++since_frame_end_;
    }
    in_terminator_ = ends;
  }
  const std::size_t frame = ShortestFrame();
  // Not paced: frames not yet known, or the bytes come faster than the line's pace (a
  // backlog, or a device that is not a UART), when reading at once keeps up.
  if (frame == 0 || buffer_filled || bytes.size() >= frame || since_frame_end_ >= frame) return {};
  // The next byte may come at once, and the frame's end no sooner than the bytes still
  // missing after it.
  const std::size_t missing = frame - since_frame_end_;
  if (missing < 2) return {};
  return static_cast<std::chrono::nanoseconds::rep>(missing - 1) * character_time_;
}

void ReadPacing::Restart() {
  frame_end_seen_ = false;
  in_terminator_ = false;
  since_frame_end_ = 0;
  distances_.fill(0);
  next_distance_ = 0;
}

std::size_t ReadPacing::ShortestFrame() const {
  std::size_t shortest = 0;
  for (const std::size_t distance : distances_)
    if (distance != 0 && (shortest == 0 || distance < shortest)) shortest = distance;
  return shortest;
}

}  // namespace hub
