#include "line_probe.h"

namespace hub {

StyleTally::StyleTally() {
  for (const char* name : {"stx", "sics", "st", "w", "number"}) {
    Style style{scale::MakeDecoder(name), {}};
    style.score.style = name;
    styles_.push_back(std::move(style));
  }
}

void StyleTally::Feed(std::string_view bytes) {
  bytes_ += bytes.size();
  while (const auto frame = splitter_.Next(bytes)) {
    ++frames_;
    for (Style& style : styles_) {
      auto decoded = frame->cut ? std::nullopt : style.decoder->Decode(frame->bytes);
      if (!decoded || decoded->status == scale::Status::unparsed) {
        ++style.score.unparsed;
        continue;
      }
      ++style.score.decoded;
      style.score.sample_raw = std::string(frame->bytes);
      style.score.sample = std::move(*decoded);
    }
  }
}

const StyleScore& StyleTally::Best() const {
  const Style* best = &styles_.front();
  for (const Style& style : styles_)
    if (style.score.Score() > best->score.Score()) best = &style;
  return best->score;
}

}  // namespace hub
