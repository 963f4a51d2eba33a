// Continuous STX frames (the layout is in stx_layout.h), with or without their checksum.
// The status bytes carry everything but the weight's digits; leading zeros may be sent as
// blanks. A frame whose checksum fails decodes as an error with nothing else: none of its
// bytes can be trusted.
#include <string>

#include "scale/decoders/decoders.h"
#include "scale/stx_layout.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

// Six digits, leading zeros possibly blank. Empty when the field is anything else.
std::string_view WeightDigits(std::string_view field) {
  std::size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  for (std::size_t digit = at; digit < field.size(); ++digit) {
    if (field[digit] < '0' || field[digit] > '9') return {};
  }
  return field.substr(at);
}

class StxDecoder final : public Decoder {
 public:
  std::string_view Name() const override { return "stx"; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    if ((frame.size() != stx::kLength && frame.size() != stx::kLength + 1) ||
        frame.front() != stx::kStx || frame[stx::kEnd] != stx::kCr) {
      return std::nullopt;
    }
    Decoded decoded;
    if (frame.size() > stx::kLength && !stx::ChecksumHolds(frame)) {
      decoded.status = Status::error;
      return decoded;
    }
    const auto a = static_cast<unsigned char>(frame[stx::kStatusA]);
    const auto b = static_cast<unsigned char>(frame[stx::kStatusB]);
    const auto c = static_cast<unsigned char>(frame[stx::kStatusC]);
    const bool negative = b & stx::kNegative;
    const bool out_of_range = b & stx::kOutOfRange;

    const std::string_view digits = WeightDigits(frame.substr(stx::kWeight, stx::kDigits));
    if (!digits.empty()) {
      ReadWeight(Shown(digits, stx::PointDecimals(a & stx::kPointMask), negative), decoded);
    } else if (!out_of_range) {
      return std::nullopt;  // an in-range weight that is no number
    }
    decoded.status = !out_of_range ? Status::ok : negative ? Status::underload : Status::overload;
    decoded.unit = stx::UnitName(b, c);
    decoded.kind = (b & stx::kNet) ? Kind::net : Kind::gross;
    decoded.stable = !(b & stx::kMotion);
    return decoded;
  }

 private:
  // The weight as a display would show it: the digits with the point placed, or with the
  // zeros the point position adds.
  static std::string Shown(std::string_view digits, int decimals, bool negative) {
    return (negative ? "-" : "") + PlacePoint(digits, decimals);
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeStxDecoder() { return std::make_unique<StxDecoder>(); }

}  // namespace scale
