// For indicators that fit no other style, the catch-all: the first signed decimal number in
// the frame is the weight. Of the rest it reads only what leaves no doubt:
// - A sign parted from the digits by blanks ("-   12.345") is the weight's sign, when no
//   letter or digit stands right before it (in "A-  5" the dash is no sign).
// - The unit is one the hub knows, found in the letters right after the number (blanks
//   between allowed): the longest known unit at their start, and only when the letters end
//   there or go on with G or N (gross, net) and then perhaps M (moving), as continuous
//   strings send them: "kg", "KG" (the unit KG, not K and G), "KNM" (kg, net, moving),
//   "LG" (lb, gross). A one-letter code that stands for a unit reads as that unit: K and k
//   as kg, L as lb. Any other letters give no unit.
// - The frame's own word on stability: a "?" standing apart (no letter or digit touching
//   it) or the word US, before or after the weight, or M after G/N says moving; the word ST
//   says stable (a frame that says both is moving). A frame with none of these says
//   nothing, and the settle rule decides.
// Every reading it makes has its unit marked inferred: it is a guess at a frame nobody
// described, however plain.
#include <array>

#include "scale/decoders/decoders.h"
#include "scale/decoders/frame_text.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

struct KnownUnit {
  std::string_view sent;  // as the frame spells it
  std::string_view unit;  // as the reading gives it: the spelling itself, or a code's unit
};

// Units as indicators spell them. Where the letter's case tells a unit from a legend, only
// the unit's own spelling is here: "g" is grams where "G" is gross, "t" tonnes where "T" is
// tare; "N" alone is the newton.
constexpr std::array kUnits = {
    KnownUnit{"kg", "kg"},
    KnownUnit{"KG", "KG"},
    KnownUnit{"Kg", "Kg"},
    KnownUnit{"g", "g"},
    KnownUnit{"mg", "mg"},
    KnownUnit{"MG", "MG"},
    KnownUnit{"t", "t"},
    KnownUnit{"ton", "ton"},
    KnownUnit{"TON", "TON"},
    KnownUnit{"lb", "lb"},
    KnownUnit{"LB", "LB"},
    KnownUnit{"Lb", "Lb"},
    KnownUnit{"lbs", "lbs"},
    KnownUnit{"LBS", "LBS"},
    KnownUnit{"oz", "oz"},
    KnownUnit{"OZ", "OZ"},
    KnownUnit{"Oz", "Oz"},
    KnownUnit{"ozt", "ozt"},
    KnownUnit{"OZT", "OZT"},
    KnownUnit{"dwt", "dwt"},
    KnownUnit{"DWT", "DWT"},
    KnownUnit{"ct", "ct"},
    KnownUnit{"CT", "CT"},
    KnownUnit{"N", "N"},
    KnownUnit{"pcs", "pcs"},
    KnownUnit{"PCS", "PCS"},
    // One-letter codes of continuous strings.
    KnownUnit{"K", "kg"},
    KnownUnit{"k", "kg"},
    KnownUnit{"L", "lb"},
};

struct UnitLetters {
  std::string_view unit;
  Kind kind = Kind::unknown;
  bool moving = false;
};

// What follows a unit: nothing, or G or N, then perhaps M.
std::optional<UnitLetters> AfterUnit(std::string_view rest) {
  UnitLetters after;
  if (rest.empty()) return after;
  if (rest.front() != 'G' && rest.front() != 'N') return std::nullopt;
  after.kind = rest.front() == 'G' ? Kind::gross : Kind::net;
  rest.remove_prefix(1);
  if (rest == "M") after.moving = true;
  else if (!rest.empty()) return std::nullopt;
  return after;
}

// The unit the letters after the number name, longest first; nothing when they are no
// known unit, or go on with anything but G/N and M.
std::optional<UnitLetters> ReadUnit(std::string_view letters) {
  std::optional<UnitLetters> best;
  std::size_t best_length = 0;
  for (const KnownUnit& known : kUnits) {
    if (known.sent.size() <= best_length || !letters.starts_with(known.sent)) continue;
    if (std::optional<UnitLetters> after = AfterUnit(letters.substr(known.sent.size()))) {
      after->unit = known.unit;
      best = after;
      best_length = known.sent.size();
    }
  }
  return best;
}

bool IsLetterOrDigit(char c) { return IsLetter(c) || IsDigit(c); }

// At frame[at], a sign parted from its digits by blanks, with no letter or digit right
// before it: the sign, blanks and number, rest past them; empty otherwise.
std::string_view TakeSignApart(std::string_view frame, std::size_t at, std::string_view& rest) {
  if (frame[at] != '+' && frame[at] != '-') return {};
  if (at > 0 && IsLetterOrDigit(frame[at - 1])) return {};
  std::size_t digits_at = at + 1;
  while (digits_at < frame.size() && IsBlank(frame[digits_at])) ++digits_at;
  if (digits_at == at + 1 || digits_at == frame.size()) return {};
  // Digits, or a point and digits: not a second sign.
  const char first = frame[digits_at];
  if (!IsDigit(first) && first != '.') return {};
  std::string_view after = frame.substr(digits_at);
  const std::string_view number = TakeNumber(after);
  if (number.empty()) return {};
  rest = after;
  return frame.substr(at, digits_at - at + number.size());
}

// The frame's own markers of stability outside [skip_from, skip_to) (the number, and the
// unit's letters when they are one): false moving, true stable, nothing when it has none.
std::optional<bool> Markers(std::string_view frame, std::size_t skip_from, std::size_t skip_to) {
  bool moving = false, still = false;
  for (std::size_t at = 0; at < frame.size();) {
    if (at == skip_from) {
      at = skip_to;
      continue;
    }
    const char c = frame[at];
    if (IsLetter(c)) {
      std::size_t end = at;
      while (end < frame.size() && end != skip_from && IsLetter(frame[end])) ++end;
      const std::string_view word = frame.substr(at, end - at);
      moving = moving || word == "US";
      still = still || word == "ST";
      at = end;
      continue;
    }
    if (c == '?') {
      const bool apart = (at == 0 || !IsLetterOrDigit(frame[at - 1])) &&
                         (at + 1 == frame.size() || !IsLetterOrDigit(frame[at + 1]));
      moving = moving || apart;
    }
    ++at;
  }
  if (moving) return false;
  if (still) return true;
  return std::nullopt;
}

class NumberDecoder final : public Decoder {
 public:
  std::string_view Name() const override { return "number"; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    for (std::size_t at = 0; at < frame.size(); ++at) {
      std::string_view rest = frame.substr(at);
      std::string_view weight = TakeNumber(rest);
      if (weight.empty()) weight = TakeSignApart(frame, at, rest);
      if (weight.empty()) continue;
      Decoded decoded;
      if (!ReadWeight(weight, decoded)) return std::nullopt;
      decoded.status = Status::ok;
      decoded.inferred.unit = true;
      const std::size_t number_end = frame.size() - rest.size();
      SkipBlanks(rest);
      const std::string_view letters = TakeLetters(rest);
      std::size_t skip_to = number_end;
      bool moving = false;
      if (const std::optional<UnitLetters> unit = ReadUnit(letters)) {
        decoded.unit = unit->unit;
        decoded.kind = unit->kind;
        moving = unit->moving;
        skip_to = frame.size() - rest.size();
      }
      decoded.stable = Markers(frame, at, skip_to);
      if (moving) decoded.stable = false;
      return decoded;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeNumberDecoder() { return std::make_unique<NumberDecoder>(); }

}  // namespace scale
