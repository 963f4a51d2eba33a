#include "scale/layout_framer.h"

#include <algorithm>

namespace scale {

namespace {

// Bytes between frames that are more than line ends and padding.
bool IsNoise(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    return c != '\r' && c != '\n' && c != ' ' && c != '\t' && c != '\0';
  });
}

}  // namespace

LayoutFramer::LayoutFramer(Framing framing) : framing_(std::move(framing)) { Restart(); }

void LayoutFramer::Restart() {
  mode_ = HasStart() ? Mode::hunting : Mode::body;
  buffer_.clear();
  checksum_left_ = 0;
}

std::optional<Frame> LayoutFramer::Hand(std::string& bytes, bool cut) {
  frame_ = std::move(bytes);
  bytes.clear();
  return Frame{frame_, cut};
}

std::optional<Frame> LayoutFramer::Next(std::string_view& input) {
  const std::string& start = framing_.start;
  const std::string& end = framing_.end;
  while (!input.empty()) {
    buffer_ += input.front();
    input.remove_prefix(1);
    switch (mode_) {
      case Mode::hunting:
        if (buffer_.ends_with(start)) {
          std::string before = buffer_.substr(0, buffer_.size() - start.size());
          buffer_ = start;
          mode_ = Mode::body;
          if (IsNoise(before)) return Hand(before, true);
        } else if (buffer_.size() > kLongestFrame) {
          // Keep what may be the beginning of a start; the rest is no frame.
          std::string noise = buffer_.substr(0, buffer_.size() - (start.size() - 1));
          buffer_.erase(0, noise.size());
          if (IsNoise(noise)) return Hand(noise, true);
        }
        break;
      case Mode::body: {
        const bool ends =
            framing_.length ? buffer_.size() == framing_.length
                            : buffer_.size() >= start.size() + end.size() && buffer_.ends_with(end);
        if (ends) {
          if (!HasStart() && buffer_.size() == end.size()) {
            buffer_.clear();  // an empty line between frames
            break;
          }
          checksum_left_ =
              framing_.length || framing_.checksum.after_end ? framing_.checksum.Size() : 0;
          if (checksum_left_ == 0) {
            mode_ = HasStart() ? Mode::hunting : Mode::body;
            return Hand(buffer_, false);
          }
          mode_ = Mode::checksum;
        } else if (buffer_.size() > kLongestFrame) {
          mode_ = HasStart() ? Mode::hunting : Mode::skipping;
          return Hand(buffer_, true);
        }
        break;
      }
      case Mode::checksum:
        if (--checksum_left_ == 0) {
          mode_ = HasStart() ? Mode::hunting : Mode::body;
          return Hand(buffer_, false);
        }
        break;
      case Mode::skipping:
        // The rest of a frame too long to be one, up to its end.
        if (buffer_.ends_with(end)) {
          buffer_.clear();
          mode_ = Mode::body;
        } else if (buffer_.size() > end.size()) {
          buffer_.erase(0, buffer_.size() - end.size());
        }
        break;
    }
  }
  return std::nullopt;
}

}  // namespace scale
