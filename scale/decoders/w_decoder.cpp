// "WN001.250kg", "wg-00.550kg": W, the kind letter, the weight with its point and leading
// zeros, the unit. The frame says nothing about stability.
#include "scale/decoders/decoders.h"
#include "scale/decoders/frame_text.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

class WDecoder final : public Decoder {
 public:
  std::string_view Name() const override { return "w"; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    std::string_view rest = TrimFrame(frame);
    if (rest.size() < 3 || (rest[0] != 'W' && rest[0] != 'w')) return std::nullopt;
    const std::optional<Kind> kind = KindLetter(rest[1]);
    if (!kind) return std::nullopt;
    rest.remove_prefix(2);
    SkipBlanks(rest);
    const std::string_view weight = TakeNumber(rest);
    SkipBlanks(rest);
    const std::string_view unit = TakeLetters(rest);
    Decoded decoded;
    if (!rest.empty() || !ReadWeight(weight, decoded)) return std::nullopt;
    decoded.status = Status::ok;
    decoded.unit = unit;
    decoded.kind = *kind;
    return decoded;
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeWDecoder() { return std::make_unique<WDecoder>(); }

}  // namespace scale
