#include "scale/frame_splitter.h"

#include "scale/stx_layout.h"

namespace scale {

namespace {

// The first byte that ends or interrupts a frame: CR, STX, and LF in a line or ETX in an
// STX frame. Every such byte is a control byte at or below CR, so one comparison passes
// over ordinary text.
const char* FindEnd(const char* at, const char* end, bool stx_frame) {
  for (; at != end; ++at) {
    const char c = *at;
    if (static_cast<unsigned char>(c) > static_cast<unsigned char>(stx::kCr)) continue;
    if (c == stx::kCr || c == stx::kStx || c == (stx_frame ? stx::kEtx : stx::kLf)) return at;
  }
  return end;
}

}  // namespace

FrameSplitter::FrameSplitter() { buffer_.reserve(kLongestFrame + 2); }

void FrameSplitter::Restart() {
  mode_ = Mode::between;
  buffer_.clear();
  frame_in_buffer_ = false;
  checksum_learned_ = false;
  checksum_may_follow_ = false;
}

std::optional<Frame> FrameSplitter::Next(std::string_view& input) {
  if (frame_in_buffer_) {
    buffer_.clear();
    frame_in_buffer_ = false;
  }
  while (!input.empty()) {
    switch (mode_) {
      case Mode::between:
        Begin(input);
        break;
      case Mode::checksum:
        mode_ = Mode::between;
        return Take(input, IsChecksum({}, input.front()) ? 1 : 0, false);
      case Mode::skip_checksum:
        // As in a whole frame, an STX here begins the next frame rather than end this one.
        if (input.front() != stx::kStx) input.remove_prefix(1);
        mode_ = Mode::between;
        break;
      default:
        if (std::optional<Frame> frame = Scan(input)) return frame;
    }
  }
  return std::nullopt;
}

void FrameSplitter::Begin(std::string_view& input) {
  const char c = input.front();
  const bool may_be_checksum = checksum_may_follow_;
  checksum_may_follow_ = false;
  if (may_be_checksum && c != stx::kStx && c != stx::kCr && c != stx::kLf &&
      (last_stx_sum_ + static_cast<unsigned char>(c)) % 128 == 0) {
    checksum_learned_ = true;
    input.remove_prefix(1);
  } else if (c == stx::kCr || c == stx::kLf) {
    input.remove_prefix(1);
  } else {
    mode_ = c == stx::kStx ? Mode::stx : Mode::line;
  }
}

std::optional<Frame> FrameSplitter::Scan(std::string_view& input) {
  const bool stx_frame = mode_ == Mode::stx || mode_ == Mode::skip_stx;
  const bool skipping = mode_ == Mode::skip_line || mode_ == Mode::skip_stx;
  // An STX frame's own STX, the first byte of it, does not interrupt it.
  const std::size_t from = mode_ == Mode::stx && buffer_.empty() ? 1 : 0;
  const char* const end = input.data() + input.size();
  const std::size_t length =
      static_cast<std::size_t>(FindEnd(input.data() + from, end, stx_frame) - input.data());

  if (!skipping && buffer_.size() + length > kLongestFrame) {
    const std::size_t kept = kLongestFrame - buffer_.size();
    mode_ = stx_frame ? Mode::skip_stx : Mode::skip_line;
    return Take(input, kept, true);
  }
  if (length == input.size()) {
    if (!skipping) buffer_.append(input);
    input.remove_prefix(length);
    return std::nullopt;
  }

  const char stop = input[length];
  if (stop == stx::kStx) {
    // The next frame begins here; this one is over, whole if it was a line.
    const Mode was = mode_;
    mode_ = Mode::between;
    if (skipping) {
      input.remove_prefix(length);
      return std::nullopt;
    }
    return Take(input, length, was == Mode::stx);
  }
  if (skipping) {
    input.remove_prefix(length + 1);
    mode_ = stx_frame && checksum_learned_ ? Mode::skip_checksum : Mode::between;
    return std::nullopt;
  }
  if (!stx_frame) {
    Frame line = Take(input, length, false);
    input.remove_prefix(1);  // the line's end
    mode_ = Mode::between;
    return line;
  }
  if (!checksum_learned_) {
    mode_ = Mode::between;
    Frame frame = Take(input, length + 1, false);
    checksum_may_follow_ = true;
    last_stx_sum_ = stx::ByteSum(frame.bytes);
    return frame;
  }
  if (length + 1 == input.size()) {
    // The checksum byte is still to come.
    buffer_.append(input);
    input.remove_prefix(input.size());
    mode_ = Mode::checksum;
    return std::nullopt;
  }
  mode_ = Mode::between;
  const bool checksum = IsChecksum(input.substr(0, length + 1), input[length + 1]);
  return Take(input, length + (checksum ? 2 : 1), false);
}

bool FrameSplitter::IsChecksum(std::string_view frame_end, char byte) const {
  if (byte != stx::kStx) return true;
  return (stx::ByteSum(buffer_) + stx::ByteSum(frame_end) + static_cast<unsigned char>(byte)) %
             128 ==
         0;
}

Frame FrameSplitter::Take(std::string_view& input, std::size_t length, bool cut) {
  Frame frame{input.substr(0, length), cut};
  input.remove_prefix(length);
  if (!buffer_.empty()) {
    buffer_.append(frame.bytes);
    frame.bytes = buffer_;
    frame_in_buffer_ = true;
  }
  return frame;
}

}  // namespace scale
