#pragma once
// Finds which style or shipped layout a line speaks. Styles and layouts that frame like text
// lines share one framing: each such frame is decoded by the first of them, in the order
// stx, sics, st, w, the shipped line layouts, number, that takes it. Layouts with a framing
// of their own (STX to ETX, fixed length, a checksum after the end) watch the same bytes
// through their own framer, each group alike. A style that decodes kFramesToChoose frames
// in a row is chosen for good, and from then on only it decodes. Until then a frame that no
// style of its framing takes, or one taken by another, breaks the row: one odd frame does
// not choose a style, nor does the catch-all number style win over a specific one; nor does
// it decode a frame before it is chosen.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/decoder.h"
#include "scale/frame_splitter.h"

namespace scale {

class StyleDetector {
 public:
  static constexpr int kFramesToChoose = 3;

  StyleDetector();
  ~StyleDetector();

  // A frame cut as a text line.
  std::optional<Decoded> Decode(std::string_view frame);
  // A frame that reached no style (cut short): it breaks the row like any undecoded frame.
  void Miss();
  // The same bytes, for the layouts with a framing of their own. When one of them is chosen
  // it stops there, bytes left holding what follows the frame that chose it, and returns
  // true: TakeFramer then gives the framer that stays in step with the stream.
  bool Watch(std::string_view& bytes);
  std::unique_ptr<Framer> TakeFramer();

  // The style chosen, or null while choosing; and why, in a few words.
  const Decoder* Chosen() const { return chosen_; }
  const std::string& Reason() const { return reason_; }
  // A new connection: the rows so far no longer count; a chosen style stays.
  void Restart();

 private:
  struct Group;
  std::optional<Decoded> Offer(Group& group, const Frame& frame);

  std::unique_ptr<Group> lines_;
  std::vector<std::unique_ptr<Group>> framed_;
  const Decoder* chosen_ = nullptr;
  std::unique_ptr<Framer> chosen_framer_;
  std::string reason_;
};

}  // namespace scale
