#include "style_detector.h"

#include "decoders/decoders.h"

namespace scale {

StyleDetector::StyleDetector() {
  candidates_.push_back(MakeStxDecoder());
  candidates_.push_back(MakeSicsDecoder());
  candidates_.push_back(MakeStDecoder());
  candidates_.push_back(MakeWDecoder());
  candidates_.push_back(MakeNumberDecoder());
}

std::optional<Decoded> StyleDetector::Decode(std::string_view frame) {
  if (chosen_) return chosen_->Decode(frame);
  for (const std::unique_ptr<Decoder>& candidate : candidates_) {
    std::optional<Decoded> decoded = candidate->Decode(frame);
    if (!decoded) continue;
    row_length_ = row_style_ == candidate.get() ? row_length_ + 1 : 1;
    row_style_ = candidate.get();
    if (row_length_ == kFramesToChoose) chosen_ = row_style_;
    return decoded;
  }
  Miss();
  return std::nullopt;
}

void StyleDetector::Miss() {
  row_style_ = nullptr;
  row_length_ = 0;
}

void StyleDetector::Restart() { Miss(); }

}  // namespace scale
