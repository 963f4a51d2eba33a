#pragma once
// Finds which built-in style a line speaks. Each frame is decoded by the first style, in
// the order stx, sics, st, w, number, that takes it; a style that decodes kFramesToChoose
// frames in a row is chosen for good, and from then on only it decodes. Until then a frame
// that no style takes, or one taken by another style, breaks the row: one odd frame does
// not choose a style, nor does the catch-all number style win over a specific one.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "decoder.h"

namespace scale {

class StyleDetector {
 public:
  static constexpr int kFramesToChoose = 3;

  StyleDetector();

  std::optional<Decoded> Decode(std::string_view frame);
  // A frame that reached no style (cut short): it breaks the row like any undecoded frame.
  void Miss();
  // The style chosen, or null while choosing.
  const Decoder* Chosen() const { return chosen_; }
  // A new connection: the row so far no longer counts; a chosen style stays.
  void Restart();

 private:
  std::vector<std::unique_ptr<Decoder>> candidates_;
  const Decoder* row_style_ = nullptr;
  int row_length_ = 0;
  const Decoder* chosen_ = nullptr;
};

}  // namespace scale
