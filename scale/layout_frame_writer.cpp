#include "scale/layout_frame_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "scale/decoder.h"

namespace scale {

namespace {

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\0'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlankByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankByte(text.back())) text.remove_suffix(1);
  return text;
}

// The sample's body: its start, end and checksum taken off; empty when it has none of this
// framing.
std::string SampleBody(const Layout& layout) {
  const Framing& framing = layout.framing;
  std::string_view frame = layout.sample;
  if (frame.empty() || !frame.starts_with(framing.start)) return {};
  frame.remove_prefix(framing.start.size());
  const std::size_t tail = framing.end.size() + framing.checksum.Size();
  if (framing.length) {
    const std::size_t body = framing.length - framing.start.size();
    return frame.size() >= body ? std::string(frame.substr(0, body)) : std::string();
  }
  if (frame.size() < tail) return {};
  return std::string(frame.substr(0, frame.size() - tail));
}

// The parts of a body: columns by each field's place, or the separator's parts.
struct Parts {
  std::string body;                // by column
  std::vector<std::string> split;  // by separator
};

std::string& PartOf(Parts& parts, const Layout& layout, const Field& field, std::string& scratch) {
  if (!layout.separator.empty()) {
    if (parts.split.size() <= field.index) parts.split.resize(field.index + 1);
    return parts.split[field.index];
  }
  scratch = parts.body.substr(std::min(field.at, parts.body.size()),
                              field.width ? field.width : std::string::npos);
  return scratch;
}

void PutBack(Parts& parts, const Layout& layout, const Field& field, const std::string& text) {
  if (!layout.separator.empty()) return;  // written in place
  const std::size_t width = field.width ? field.width : text.size();
  if (parts.body.size() < field.at + width) parts.body.resize(field.at + width, ' ');
  parts.body.replace(field.at, width, text);
}

// Text set into a part of width, where the pattern stood: right-aligned when it was (or
// blank), else left.
std::string Aligned(const std::string& text, std::size_t width, std::string_view pattern) {
  if (width == 0 || text.size() >= width) return text;
  const bool left = !pattern.empty() && !IsBlankByte(pattern.front());
  const std::string pad(width - text.size(), ' ');
  return left ? text + pad : pad + text;
}

std::string FixedText(double value, int decimals) {
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text, std::abs(value),
                                          std::chars_format::fixed, std::clamp(decimals, 0, 9));
  if (error != std::errc()) throw FormatError("a weight too large to write");
  return std::string(text, end);
}

bool HasSignField(const Layout& layout) {
  return std::any_of(layout.fields.begin(), layout.fields.end(),
                     [](const Field& field) { return field.role == Field::Role::sign; });
}

// The weight in the pattern's style: zeros or blanks before it, a '+' where it shows one,
// the point unless the layout implies it.
std::string WeightText(const Layout& layout, const Field& field, const Sample& sample,
                       std::string_view pattern) {
  std::string digits = FixedText(sample.value, field.decimals ? *field.decimals : sample.decimals);
  if (field.decimals) std::erase(digits, '.');
  const bool negative = sample.value < 0 && digits.find_first_not_of("0.") != std::string::npos;
  const std::string_view shown = Trimmed(pattern);
  const bool plus = shown.starts_with('+');
  const std::string_view unsigned_shown = shown.substr(plus || shown.starts_with('-') ? 1 : 0);
  const bool zeros =
      unsigned_shown.size() > 1 && unsigned_shown[0] == '0' && unsigned_shown[1] != '.';
  const std::string sign = HasSignField(layout) ? "" : negative ? "-" : plus ? "+" : "";
  const std::size_t width = field.width ? field.width : shown.size();
  std::string text = sign + digits;
  if (zeros && width > text.size()) text = sign + std::string(width - text.size(), '0') + digits;
  if (field.width && text.size() > field.width)
    throw FormatError("the weight " + text + " does not fit " + field.key + "'s " +
                      std::to_string(field.width) + " columns");
  text = Aligned(text, field.width, " ");
  if (field.digits == Digits::reversed) std::reverse(text.begin(), text.end());
  return text;
}

// How well a word says what the sample says: each meaning it shares counts, each it
// contradicts rules it out.
int Fit(const std::vector<Meaning>& meanings, const Sample& sample) {
  const bool negative = sample.value < 0;
  int score = 0;
  for (const Meaning meaning : meanings) {
    switch (meaning) {
      case Meaning::stable:
        if (!sample.stable) return -100;
        ++score;
        break;
      case Meaning::motion:
        if (sample.stable) return -100;
        ++score;
        break;
      case Meaning::gross:
        if (sample.kind != Kind::gross) return -100;
        ++score;
        break;
      case Meaning::net:
        if (sample.kind != Kind::net) return -100;
        ++score;
        break;
      case Meaning::tare:
        if (sample.kind != Kind::tare) return -100;
        ++score;
        break;
      case Meaning::negative:
        if (!negative) return -100;
        ++score;
        break;
      case Meaning::overload:
        if (sample.status != Status::overload) return -100;
        score += 2;
        break;
      case Meaning::underload:
        if (sample.status != Status::underload) return -100;
        score += 2;
        break;
      case Meaning::error:
        return -100;
      case Meaning::zero:
        if (sample.value != 0) return -100;
        break;
      case Meaning::ok:
        break;
    }
  }
  return score;
}

std::string Word(const Field& field, const Sample& sample, std::string_view pattern) {
  const std::string shown(Trimmed(pattern));
  std::optional<std::string> best;
  int best_fit = field.optional ? 0 : -1000;
  for (const auto& [word, meanings] : field.words) {
    if (word == "*") continue;
    const int fit = Fit(meanings, sample);
    // On a tie, the pattern's word: the sample shows what a device sends most.
    if (fit > best_fit || (best && fit == best_fit && word == shown)) {
      best = word;
      best_fit = fit;
    }
  }
  if (!best) return field.optional ? "" : shown;
  return *best;
}

std::string UnitText(const Field& field, const Sample& sample, std::string_view pattern) {
  if (field.unit_codes.empty()) return sample.unit;
  const std::string shown(Trimmed(pattern));
  const auto code = field.unit_codes.find(shown);
  if (code != field.unit_codes.end() && code->second == sample.unit) return shown;
  for (const auto& [text, unit] : field.unit_codes)
    if (unit == sample.unit) return text;
  return shown;
}

std::string SignText(const Field& field, const Sample& sample, std::string_view pattern) {
  const bool negative =
      sample.value < 0 &&
      FixedText(sample.value, sample.decimals).find_first_not_of("0.") != std::string::npos;
  if (negative) return field.negative;
  return Trimmed(pattern) == "+" ? "+" : "";
}

// The checksum of the frame so far, which ends where the checksum goes.
std::string ChecksumText(const Checksum& checksum, std::string_view frame) {
  const std::size_t at = frame.size();
  unsigned sum = 0, xor_sum = 0;
  for (std::size_t i = checksum.from; i + checksum.to_end < at; ++i) {
    sum += Byte(frame[i]);
    xor_sum ^= Byte(frame[i]);
  }
  unsigned value = checksum.kind == ChecksumKind::sum               ? sum
                   : checksum.kind == ChecksumKind::twos_complement ? 0x100 - (sum & 0xFF)
                                                                    : xor_sum;
  value &= checksum.seven_bit ? 0x7F : 0xFF;
  if (!checksum.hex) return std::string(1, static_cast<char>(value));
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", value);
  return digits;
}

}  // namespace

std::string WriteLayoutFrame(const Layout& layout, const Sample& sample) {
  Parts parts;
  const std::string pattern = SampleBody(layout);
  if (layout.separator.empty()) {
    parts.body = pattern;
  } else {
    std::string_view rest = pattern;
    for (std::size_t at; (at = rest.find(layout.separator)) != std::string_view::npos;) {
      parts.split.emplace_back(rest.substr(0, at));
      rest.remove_prefix(at + layout.separator.size());
    }
    if (!pattern.empty()) parts.split.emplace_back(rest);
  }
  for (const Field& field : layout.fields) {
    std::string scratch;
    std::string& part = PartOf(parts, layout, field, scratch);
    const std::string before = part;
    std::string text;
    switch (field.role) {
      case Field::Role::weight:
        text = WeightText(layout, field, sample, before);
        break;
      case Field::Role::sign:
        text = Aligned(SignText(field, sample, before), field.width, before);
        break;
      case Field::Role::unit:
        text = Aligned(UnitText(field, sample, before), field.width, before);
        break;
      case Field::Role::words:
        text = Aligned(Word(field, sample, before), field.width, before);
        break;
      case Field::Role::literal:
        text = field.text;
        break;
      case Field::Role::any:
      case Field::Role::tare:
      case Field::Role::alibi:
        text = before.empty() || (field.width && before.size() < field.width)
                   ? std::string(field.width, field.role == Field::Role::any ? ' ' : '0')
                   : before;
        break;
      case Field::Role::bits:
        throw FormatError(field.key + ": frames with fields of bits are not written");
    }
    if (field.digits == Digits::bcd || field.digits == Digits::bcd_little)
      throw FormatError(field.key + ": frames with binary digits are not written");
    if (field.width && text.size() != field.width)
      text = Aligned(text.substr(0, field.width), field.width, before);
    part = text;
    PutBack(parts, layout, field, text);
  }
  std::string body = parts.body;
  if (!layout.separator.empty()) {
    body.clear();
    for (std::size_t i = 0; i < parts.split.size(); ++i)
      body += (i ? layout.separator : "") + parts.split[i];
  }
  const Framing& framing = layout.framing;
  if (framing.length) body.resize(framing.length - framing.start.size(), ' ');
  std::string frame = framing.start + body;
  if (framing.checksum.kind != ChecksumKind::none && !framing.length && !framing.checksum.after_end)
    frame += ChecksumText(framing.checksum, frame);
  frame += framing.end;
  if (framing.checksum.kind != ChecksumKind::none && (framing.length || framing.checksum.after_end))
    frame += ChecksumText(framing.checksum, frame);
  return frame;
}

Sample LayoutSample(const Layout& layout) {
  Sample sample;
  sample.decimals = 0;
  sample.value = 0;
  sample.unit.clear();
  const std::unique_ptr<Decoder> decoder = MakeDecoder(layout.name, Layouts{layout});
  std::string_view frame = layout.sample;
  if (layout.framing.IsLine() && frame.ends_with(layout.framing.end))
    frame.remove_suffix(layout.framing.end.size());
  if (const std::optional<Decoded> decoded = decoder->Decode(frame); decoded && decoded->value) {
    sample.value = std::abs(*decoded->value);
    sample.decimals = decoded->decimals;
    sample.unit = decoded->unit;
    sample.kind = decoded->kind == Kind::net ? Kind::net : Kind::gross;
  }
  return sample;
}

}  // namespace scale
