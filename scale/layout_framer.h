#pragma once
// Cuts a byte stream into frames by a layout's own framing: from its start bytes to its end
// bytes or through its fixed length, and the checksum after the end. A frame is handed over
// whole, start, end and checksum included. Bytes outside any frame that are more than line
// ends and padding are handed over as a cut frame, so nothing the device sends goes unseen.

#include <string>

#include "scale/frame_splitter.h"
#include "scale/layout.h"

namespace scale {

class LayoutFramer final : public Framer {
 public:
  explicit LayoutFramer(Framing framing);

  std::optional<Frame> Next(std::string_view& input) override;
  void Restart() override;

 private:
  enum class Mode { hunting, body, checksum, skipping };

  std::optional<Frame> Hand(std::string& bytes, bool cut);
  bool HasStart() const { return !framing_.start.empty(); }

  Framing framing_;
  Mode mode_;
  std::string buffer_;  // the frame so far, or the bytes before a start
  std::string frame_;   // the frame last handed over
  std::size_t checksum_left_ = 0;
};

}  // namespace scale
