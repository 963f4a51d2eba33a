#include "hub/serial/line_probe.h"

namespace hub {

StyleTally::StyleTally() {
  for (const std::string& name : scale::DetectionOrder()) {
    Style style{scale::MakeDecoder(name), scale::OwnFramer(name), {}};
    style.score.style = name;
    styles_.push_back(std::move(style));
  }
}

void StyleTally::Tally(Style& style, const scale::Frame& frame) {
  auto decoded = frame.cut ? std::nullopt : style.decoder->Decode(frame.bytes);
  if (!decoded || decoded->status == scale::Status::unparsed) {
    ++style.score.unparsed;
    return;
  }
  ++style.score.decoded;
  style.score.sample_raw = std::string(frame.bytes);
  style.score.sample = std::move(*decoded);
}

void StyleTally::Feed(std::string_view bytes) {
  bytes_ += bytes.size();
  for (Style& style : styles_) {
    if (!style.framer) continue;
    std::string_view rest = bytes;
    while (const auto frame = style.framer->Next(rest)) Tally(style, *frame);
  }
  while (const auto frame = splitter_.Next(bytes)) {
    ++frames_;
    for (Style& style : styles_)
      if (!style.framer) Tally(style, *frame);
  }
}

const StyleScore& StyleTally::Best() const {
  const Style* best = &styles_.front();
  // A style that took no frame has no say, however few frames the others missed.
  for (const Style& style : styles_)
    if (style.score.decoded > 0 &&
        (best->score.decoded == 0 || style.score.Score() > best->score.Score()))
      best = &style;
  return best->score;
}

}  // namespace hub
