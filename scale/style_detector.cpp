#include "scale/style_detector.h"

#include <algorithm>

#include "scale/decoders/decoders.h"
#include "scale/shown_bytes.h"
#include "scale/known_layouts.h"

namespace scale {

// Styles that share a framing, and the row of frames one of them has decoded.
struct StyleDetector::Group {
  std::unique_ptr<Framer> framer;  // null for text lines, which the caller frames
  Framing framing;
  std::vector<std::unique_ptr<Decoder>> candidates;
  const Decoder* row_style = nullptr;
  int row_length = 0;

  void Break() {
    row_style = nullptr;
    row_length = 0;
  }
};

namespace {}  // namespace

StyleDetector::StyleDetector() : lines_(std::make_unique<Group>()) {
  // Layouts of one framing share a group, so each frame is cut once for all of them.
  for (const std::string& name : DetectionOrder()) {
    const Layout* layout = FindLayout(KnownLayouts(), name);
    if (!layout || layout->framing.IsLine()) {
      lines_->candidates.push_back(MakeDecoder(name));
      continue;
    }
    Group* group = nullptr;
    for (const auto& framed : framed_)
      if (framed->framing == layout->framing) group = framed.get();
    if (!group) {
      framed_.push_back(std::make_unique<Group>());
      group = framed_.back().get();
      group->framing = layout->framing;
      group->framer = OwnFramer(name);
    }
    group->candidates.push_back(MakeLayoutDecoder(*layout));
  }
}

StyleDetector::~StyleDetector() = default;

std::optional<Decoded> StyleDetector::Offer(Group& group, const Frame& frame) {
  if (frame.cut) {
    group.Break();
    return std::nullopt;
  }
  for (const std::unique_ptr<Decoder>& candidate : group.candidates) {
    std::optional<Decoded> decoded = candidate->Decode(frame.bytes);
    if (!decoded) continue;
    if (decoded->status == Status::error) {
      // A failed checksum or a device's error says little about whose frame it is.
      group.Break();
      return decoded;
    }
    group.row_length = group.row_style == candidate.get() ? group.row_length + 1 : 1;
    group.row_style = candidate.get();
    // The catch-all waits while a layout of another framing is on a row of its own: the
    // same frames, framed otherwise, may be that layout's.
    const bool catch_all = candidate == group.candidates.back() && &group == lines_.get();
    const bool waits =
        catch_all && std::any_of(framed_.begin(), framed_.end(),
                                 [](const auto& framed) { return framed->row_length > 0; });
    if (group.row_length >= kFramesToChoose && !waits) {
      chosen_ = candidate.get();
      reason_ = std::to_string(group.row_length) + " frames in a row decoded, the last " +
                ShownBytes(frame.bytes);
    }
    // The catch-all reads a number out of almost anything: what it makes of a frame before
    // it is chosen is too often another style's frame misread (the digits and checksum of
    // "+00125031E" as 125031), so until then its frames stay undecoded.
    if (catch_all && !chosen_) return std::nullopt;
    return decoded;
  }
  group.Break();
  return std::nullopt;
}

std::optional<Decoded> StyleDetector::Decode(std::string_view frame) {
  if (chosen_) return chosen_->Decode(frame);
  return Offer(*lines_, Frame{frame, false});
}

void StyleDetector::Miss() { lines_->Break(); }

bool StyleDetector::Watch(std::string_view& bytes) {
  if (chosen_) return false;
  for (const auto& group : framed_) {
    std::string_view rest = bytes;
    while (const std::optional<Frame> frame = group->framer->Next(rest)) {
      Offer(*group, *frame);
      if (chosen_) {
        chosen_framer_ = std::move(group->framer);
        bytes = rest;
        return true;
      }
    }
  }
  return false;
}

std::unique_ptr<Framer> StyleDetector::TakeFramer() { return std::move(chosen_framer_); }

void StyleDetector::Restart() {
  lines_->Break();
  for (const auto& group : framed_) {
    group->Break();
    if (group->framer) group->framer->Restart();
  }
}

}  // namespace scale
