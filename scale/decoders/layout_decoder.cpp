// Decodes frames by a layout description: the framing and checksum are checked, the body
// cut into fields, and the meanings the fields carry (words, bits, a sign) gathered into one
// reading. A frame that does not fit the layout exactly does not decode, so that trying a
// layout on another device's frames rarely takes them.
#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "scale/decoders/decoders.h"
#include "scale/known_layouts.h"
#include "scale/decoders/frame_text.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\0')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

enum class Check { holds, fails, not_one };

// Whether the checksum sent at frame[at] is right for the bytes it covers; not_one when
// what stands there cannot be a checksum of this kind (a hex digit that is none).
Check CheckSum(const Checksum& checksum, std::string_view frame, std::size_t at) {
  if (checksum.from > at || at - checksum.from < checksum.to_end) return Check::not_one;
  unsigned sum = 0;
  unsigned xor_sum = 0;
  for (std::size_t i = checksum.from; i < at - checksum.to_end; ++i) {
    sum += Byte(frame[i]);
    xor_sum ^= Byte(frame[i]);
  }
  unsigned expected = checksum.kind == ChecksumKind::sum               ? sum
                      : checksum.kind == ChecksumKind::twos_complement ? 0x100 - (sum & 0xFF)
                                                                       : xor_sum;
  unsigned sent = Byte(frame[at]);
  if (checksum.hex) {
    const auto high = HexDigit(frame[at]);
    const auto low = HexDigit(frame[at + 1]);
    if (!high || !low) return Check::not_one;
    sent = *high << 4 | *low;
  }
  const unsigned mask = checksum.seven_bit ? 0x7F : 0xFF;
  return (expected & mask) == (sent & mask) ? Check::holds : Check::fails;
}

// Two decimal digits a byte, the first in the high half; nothing when a half is no digit.
std::optional<std::string> BcdDigits(std::string_view bytes, bool little_end) {
  std::string digits;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char byte = Byte(little_end ? bytes[bytes.size() - 1 - i] : bytes[i]);
    if ((byte >> 4) > 9 || (byte & 0x0F) > 9) return std::nullopt;
    digits += static_cast<char>('0' + (byte >> 4));
    digits += static_cast<char>('0' + (byte & 0x0F));
  }
  return digits;
}

// What the fields say. The weight and unit are checked last: a frame that reports an
// overload often fills their columns with something else.
struct Gathered {
  std::set<Meaning> meanings;
  std::string weight;  // the weight as shown, before the point and sign
  bool weight_unreadable = false;
  std::optional<int> point_decimals;  // from status bits
  std::string unit;
  bool unit_unreadable = false;
  bool negative = false;
  std::string alibi;
};

class LayoutDecoder final : public Decoder {
 public:
  // Owner keeps layout alive, where the program does not.
  LayoutDecoder(const Layout& layout, std::shared_ptr<const Layout> owner)
      : layout_(layout), owner_(std::move(owner)) {
    for (const Field& field : layout_.fields) {
      for (const auto& [word, meanings] : field.words)
        says_.insert(meanings.begin(), meanings.end());
      for (const auto& [bit, meaning] : field.bits_set) says_.insert(meaning);
      for (const auto& [bit, meaning] : field.bits_clear) says_.insert(meaning);
      if (field.role == Field::Role::weight) weight_ = &field;
      strict_columns_ = strict_columns_ && field.width > 0;
      body_size_ = std::max(body_size_, field.at + field.width);
      parts_ = std::max(parts_, field.index + 1);
      if (!field.optional) required_parts_ = std::max(required_parts_, field.index + 1);
    }
  }

  std::string_view Name() const override { return layout_.name; }
  std::optional<std::string> TareCommand() const override { return layout_.tare_command; }
  std::optional<std::string> ZeroCommand() const override { return layout_.zero_command; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    bool checksum_fails = false;
    const std::optional<std::string_view> body = Body(frame, checksum_fails);
    if (!body) return std::nullopt;
    if (checksum_fails) {
      Decoded failed;
      failed.status = Status::error;  // nothing in a frame that fails its checksum is trusted
      return failed;
    }
    Gathered gathered;
    if (!layout_.separator.empty()) {
      std::vector<std::string_view> parts;
      std::string_view rest = *body;
      for (std::size_t at; (at = rest.find(layout_.separator)) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + layout_.separator.size());
      }
      parts.push_back(rest);
      if (parts.size() < required_parts_ || parts.size() > parts_) return std::nullopt;
      for (const Field& field : layout_.fields) {
        const std::string_view part = field.index < parts.size() ? parts[field.index] : "";
        if (!Read(field, part, gathered)) return std::nullopt;
      }
    } else {
      if (body->size() < body_size_ || (strict_columns_ && body->size() > body_size_))
        return std::nullopt;
      for (const Field& field : layout_.fields) {
        if (!Read(field, body->substr(field.at, field.width ? field.width : std::string_view::npos),
                  gathered))
          return std::nullopt;
      }
    }
    return Reading(gathered);
  }

 private:
  // The frame's fields, its start, end and checksum taken off; nothing when it is not of
  // this layout's framing.
  std::optional<std::string_view> Body(std::string_view frame, bool& checksum_fails) const {
    const Framing& framing = layout_.framing;
    const std::size_t checksum_size = framing.checksum.Size();
    if (!frame.starts_with(framing.start)) return std::nullopt;
    std::size_t end_at = frame.size();  // where the end bytes, or the checksum after them, begin
    std::size_t checksum_at = frame.size();
    if (framing.IsLine()) {
      // The line's end was taken off by its framing.
    } else if (framing.length) {
      if (frame.size() != framing.length + checksum_size) return std::nullopt;
      end_at = framing.length;
      checksum_at = framing.length;
    } else {
      const std::size_t tail = framing.end.size() + checksum_size;
      if (frame.size() < framing.start.size() + tail) return std::nullopt;
      if (framing.checksum.after_end) {
        checksum_at = frame.size() - checksum_size;
        end_at = checksum_at - framing.end.size();
        if (frame.substr(end_at, framing.end.size()) != framing.end) return std::nullopt;
      } else {
        if (!frame.ends_with(framing.end)) return std::nullopt;
        checksum_at = frame.size() - framing.end.size() - checksum_size;
        end_at = checksum_at;
      }
    }
    if (checksum_size) {
      const Check check = CheckSum(framing.checksum, frame, checksum_at);
      if (check == Check::not_one) return std::nullopt;
      checksum_fails = check == Check::fails;
    }
    return frame.substr(framing.start.size(), end_at - framing.start.size());
  }

  static bool Read(const Field& field, std::string_view part, Gathered& gathered) {
    if (field.optional && TrimBlanks(part).empty()) return true;
    switch (field.role) {
      case Field::Role::literal:
        return part == field.text;
      case Field::Role::any:
        return true;
      case Field::Role::alibi:
        gathered.alibi = std::string(TrimBlanks(part));
        return true;
      case Field::Role::words: {
        auto word = field.words.find(std::string(TrimBlanks(part)));
        if (word == field.words.end()) word = field.words.find("*");
        if (word == field.words.end()) return false;
        gathered.meanings.insert(word->second.begin(), word->second.end());
        return true;
      }
      case Field::Role::sign: {
        const std::string_view sign = TrimBlanks(part);
        if (sign == field.negative) gathered.negative = true;
        else if (!sign.empty() && sign != "+") return false;
        return true;
      }
      case Field::Role::unit:
        ReadUnit(field, TrimBlanks(part), gathered);
        return true;
      case Field::Role::bits:
        return ReadBits(field, part, gathered);
      case Field::Role::weight:
      case Field::Role::tare:
        return ReadDigits(field, part, gathered);
    }
    return false;
  }

  static void ReadUnit(const Field& field, std::string_view unit, Gathered& gathered) {
    if (!field.unit_codes.empty()) {
      const auto code = field.unit_codes.find(std::string(unit));
      gathered.unit_unreadable = code == field.unit_codes.end();
      if (!gathered.unit_unreadable) gathered.unit = code->second;
      return;
    }
    gathered.unit_unreadable = !std::all_of(
        unit.begin(), unit.end(), [](char c) { return IsLetter(c) || c == '/' || c == '%'; });
    if (!gathered.unit_unreadable) gathered.unit = std::string(unit);
  }

  static bool ReadBits(const Field& field, std::string_view part, Gathered& gathered) {
    if (part.empty() || Byte(part[0]) < field.offset) return false;
    const unsigned value = Byte(part[0]) - field.offset;
    const auto bits = [value](std::pair<int, int> range) {
      return (value >> range.first) & ((1u << range.second) - 1);
    };
    for (const auto& [bit, meaning] : field.bits_set)
      if (value & (1u << bit)) gathered.meanings.insert(meaning);
    for (const auto& [bit, meaning] : field.bits_clear)
      if (!(value & (1u << bit))) gathered.meanings.insert(meaning);
    if (field.point_bits) {
      const unsigned code = bits(*field.point_bits);
      if (code >= field.point_decimals.size()) return false;
      gathered.point_decimals = field.point_decimals[code];
    }
    if (field.unit_bits) {
      const auto unit = field.unit_codes.find(std::to_string(bits(*field.unit_bits)));
      if (unit == field.unit_codes.end()) return false;
      gathered.unit = unit->second;
    }
    return true;
  }

  static bool ReadDigits(const Field& field, std::string_view part, Gathered& gathered) {
    const bool weight = field.role == Field::Role::weight;
    std::string shown;
    if (field.digits == Digits::bcd || field.digits == Digits::bcd_little) {
      std::optional<std::string> digits = BcdDigits(part, field.digits == Digits::bcd_little);
      if (!digits) return false;
      shown = std::move(*digits);
    } else {
      std::string ordered = field.digits == Digits::reversed
                                ? std::string(part.rbegin(), part.rend())
                                : std::string(part);
      std::string_view text = TrimBlanks(ordered);
      if (field.unit_follows) {
        // The unit is the letters at the end; what is before them the number.
        std::size_t letters = text.size();
        while (letters > 0 && (IsLetter(text[letters - 1]) || text[letters - 1] == '%')) --letters;
        ReadUnit(field, text.substr(letters), gathered);
        text = TrimBlanks(text.substr(0, letters));
      }
      std::string_view rest = text;
      const std::string_view number = TakeNumber(rest);
      if (number.empty() || !rest.empty()) {
        if (!weight) return TrimBlanks(text).empty();  // a tare is checked, not reported
        gathered.weight_unreadable = true;
        // "-    ." says under, "------" or "--oL--" says nothing.
        gathered.negative = gathered.negative || (text.starts_with('-') && !text.starts_with("--"));
        return true;
      }
      shown = std::string(number);
    }
    if (weight) gathered.weight = std::move(shown);
    return true;
  }

  std::optional<Decoded> Reading(const Gathered& gathered) const {
    const auto says = [&](Meaning meaning) { return gathered.meanings.contains(meaning); };
    const bool negative =
        gathered.negative || says(Meaning::negative) || gathered.weight.starts_with('-');
    Decoded decoded;
    decoded.status = says(Meaning::error)       ? Status::error
                     : says(Meaning::overload)  ? (negative ? Status::underload : Status::overload)
                     : says(Meaning::underload) ? Status::underload
                                                : Status::ok;
    if (decoded.status == Status::ok) {
      // A reading needs its weight and unit; a fault report has neither.
      if (gathered.weight_unreadable || gathered.unit_unreadable || gathered.weight.empty())
        return std::nullopt;
      if (!ReadWeight(Shown(gathered, negative), decoded)) return std::nullopt;
      decoded.unit = gathered.unit;
    } else if (!gathered.unit_unreadable) {
      decoded.unit = gathered.unit;
    }
    decoded.kind = says(Meaning::net)     ? Kind::net
                   : says(Meaning::tare)  ? Kind::tare
                   : says(Meaning::gross) ? Kind::gross
                                          : Kind::unknown;
    decoded.alibi = gathered.alibi;
    if (says(Meaning::motion)) decoded.stable = false;
    else if (says(Meaning::stable)) decoded.stable = true;
    else if (says_.contains(Meaning::stable)) decoded.stable = false;
    else if (says_.contains(Meaning::motion)) decoded.stable = true;
    return decoded;
  }

  // The weight with its point placed and its sign.
  std::string Shown(const Gathered& gathered, bool negative) const {
    std::string_view digits = gathered.weight;
    const bool sign_sent = digits.starts_with('+') || digits.starts_with('-');
    if (sign_sent) digits.remove_prefix(1);
    std::string shown(TrimBlanks(digits));
    if (shown.find('.') == std::string::npos) {
      const std::optional<int> decimals =
          gathered.point_decimals ? gathered.point_decimals : weight_->decimals;
      if (decimals) shown = PlacePoint(shown, *decimals);
    }
    return negative ? "-" + shown : shown;
  }

  const Layout& layout_;
  std::shared_ptr<const Layout> owner_;
  std::set<Meaning> says_;  // every meaning a frame of this layout can carry
  const Field* weight_ = nullptr;
  bool strict_columns_ = true;  // the body is exactly as long as its fields
  std::size_t body_size_ = 0;
  std::size_t parts_ = 0;
  std::size_t required_parts_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeLayoutDecoder(const Layout& layout) {
  // The shipped layouts live as long as the program: every scale's decoders share them.
  for (const Layout& known : KnownLayouts())
    if (&known == &layout) return std::make_unique<LayoutDecoder>(known, nullptr);
  auto copy = std::make_shared<const Layout>(layout);
  return std::make_unique<LayoutDecoder>(*copy, copy);
}

}  // namespace scale
