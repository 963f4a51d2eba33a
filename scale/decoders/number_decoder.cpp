// For indicators that fit no other style: the first signed decimal number in the frame is
// the weight, and the letters right after it (blanks between allowed) its unit.
#include "scale/decoders/decoders.h"
#include "scale/decoders/frame_text.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

class NumberDecoder final : public Decoder {
 public:
  std::string_view Name() const override { return "number"; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    for (std::size_t at = 0; at < frame.size(); ++at) {
      std::string_view rest = frame.substr(at);
      const std::string_view weight = TakeNumber(rest);
      if (weight.empty()) continue;
      Decoded decoded;
      if (!ReadWeight(weight, decoded)) return std::nullopt;
      SkipBlanks(rest);
      decoded.unit = TakeLetters(rest);
      decoded.status = Status::ok;
      return decoded;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeNumberDecoder() { return std::make_unique<NumberDecoder>(); }

}  // namespace scale
