#pragma once
// How well bytes heard on a line decode in each built-in style and shipped layout: the
// measure by which the probe tells the line settings and the style of an unknown device.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/decoder.h"
#include "scale/frame_splitter.h"

namespace hub {

struct StyleScore {
  std::string style;
  int decoded = 0;         // frames the style took, faults included
  int unparsed = 0;        // frames it did not, and frames cut short
  std::string sample_raw;  // the last frame it took, as it came
  scale::Decoded sample;   // and what that frame said

  int Score() const { return decoded - unparsed; }
  // The line speaks this style: two frames at least, and more taken than not.
  bool Decodes() const { return decoded >= 2 && decoded > unparsed; }
};

// Frames the bytes of one try with the same framing as a scale's link, and decodes every
// frame with every style; a layout with a framing of its own frames them its own way.
class StyleTally {
 public:
  StyleTally();

  void Feed(std::string_view bytes);
  std::size_t Bytes() const { return bytes_; }
  int Frames() const { return frames_; }
  // The style with the best score; on a tie the more specific one (stx, sics, st, w, the
  // shipped layouts, then the catch-all number), as auto-detection orders them.
  const StyleScore& Best() const;

 private:
  struct Style {
    std::unique_ptr<scale::Decoder> decoder;
    std::unique_ptr<scale::Framer> framer;  // null: the lines' framing
    StyleScore score;
  };
  void Tally(Style& style, const scale::Frame& frame);
  scale::FrameSplitter splitter_;
  std::vector<Style> styles_;
  std::size_t bytes_ = 0;
  int frames_ = 0;
};

}  // namespace hub
