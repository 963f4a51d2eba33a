// "ST,GS,+0001.250kg", "US,NT,-0000.020 kg": stable, unstable or overload (ST, US, OL),
// gross, net or tare (GS, NT, TR), the signed weight and its unit, blanks allowed around
// the fields. An overload frame often carries no number at all ("OL,GS,+-------kg"): it
// still decodes, without a value. OL does not tell over from under: it reads as overload.
#include "scale/decoders/decoders.h"
#include "scale/decoders/frame_text.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

// The two-letter code at the front of rest and the comma after it.
bool TakeCode(std::string_view& rest, std::string_view code) {
  if (!StartsWithNoCase(rest, code)) return false;
  rest.remove_prefix(code.size());
  SkipBlanks(rest);
  if (rest.empty() || rest.front() != ',') return false;
  rest.remove_prefix(1);
  SkipBlanks(rest);
  return true;
}

class StDecoder final : public Decoder {
 public:
  std::string_view Name() const override { return "st"; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    std::string_view rest = TrimFrame(frame);
    Decoded decoded;
    if (TakeCode(rest, "st")) {
      decoded.status = Status::ok;
      decoded.stable = true;
    } else if (TakeCode(rest, "us")) {
      decoded.status = Status::ok;
      decoded.stable = false;
    } else if (TakeCode(rest, "ol")) {
      decoded.status = Status::overload;
      decoded.stable = false;
    } else {
      return std::nullopt;
    }
    if (TakeCode(rest, "gs")) {
      decoded.kind = Kind::gross;
    } else if (TakeCode(rest, "nt")) {
      decoded.kind = Kind::net;
    } else if (TakeCode(rest, "tr")) {
      decoded.kind = Kind::tare;
    } else {
      return std::nullopt;
    }

    // Some indicators pad with blanks after the sign instead of zeros: "+   1.250".
    const std::string_view shown = rest;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      rest.remove_prefix(1);
      SkipBlanks(rest);
    }
    const bool unsigned_digits = !rest.empty() && rest.front() != '+' && rest.front() != '-';
    const std::string_view digits = unsigned_digits ? TakeNumber(rest) : std::string_view();
    const std::string_view weight = shown.substr(0, shown.size() - rest.size());
    SkipBlanks(rest);
    const std::string_view unit = TakeLetters(rest);
    if (rest.empty() && !digits.empty() && ReadWeight(weight, decoded)) {
      decoded.unit = unit;
    } else if (decoded.status == Status::ok) {
      return std::nullopt;
    } else {
      // Whatever the overload frame shows instead of a number, its unit still ends it.
      std::size_t letters = 0;
      while (letters < shown.size() && IsLetter(shown[shown.size() - 1 - letters])) ++letters;
      decoded.unit = shown.substr(shown.size() - letters);
    }
    return decoded;
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeStDecoder() { return std::make_unique<StDecoder>(); }

}  // namespace scale
