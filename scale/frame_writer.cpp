// Each style written the way its indicators send it. What a style cannot say is left out:
// w and number frames carry no stability, sics no kind, stx only gross or net (a tare
// sample is written as gross) and st has one code, OL, for both ends of the range.
#include "scale/frame_writer.h"

#include <charconv>
#include <cmath>
#include <string>

#include "scale/decoder.h"
#include "scale/stx_layout.h"

namespace scale {

namespace {

// Decimals any style can show; enough for every balance.
constexpr int kMostDecimals = 6;

// The weight with its decimals, "-" only when it is not zero at those decimals.
std::string FixedText(double value, int decimals) {
  if (!std::isfinite(value) || decimals < 0 || decimals > kMostDecimals) {
    throw FormatError("a weight of " + std::to_string(value) + " with " + std::to_string(decimals) +
                      " decimals cannot be written");
  }
  char text[400];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) throw FormatError("a weight too large to write");
  std::string fixed(text, end);
  if (fixed.front() == '-' && fixed.find_first_not_of("-0.") == std::string::npos) {
    fixed.erase(0, 1);
  }
  return fixed;
}

// The sign, then zeros until the number is width characters long, then its digits.
std::string ZeroPadded(std::string fixed, std::size_t width, bool plus) {
  const bool negative = fixed.front() == '-';
  std::string sign = negative ? "-" : plus ? "+" : "";
  if (negative) fixed.erase(0, 1);
  const std::size_t used = sign.size() + fixed.size();
  return sign + std::string(width > used ? width - used : 0, '0') + fixed;
}

std::string BlankPadded(const std::string& fixed, std::size_t width) {
  return std::string(width > fixed.size() ? width - fixed.size() : 0, ' ') + fixed;
}

// Digits before the point in frames that pad with zeros, plus the point and decimals.
std::size_t PaddedWidth(std::size_t whole_digits, int decimals) {
  return whole_digits + (decimals > 0 ? 1 + static_cast<std::size_t>(decimals) : 0);
}

void RequireOk(std::string_view style, const Sample& sample) {
  if (sample.status != Status::ok) {
    throw FormatError(std::string(style) + " frames cannot say " +
                      std::string(ToString(sample.status)));
  }
}

std::string WFrame(const Sample& sample) {
  RequireOk("w", sample);
  const char kind = sample.kind == Kind::net ? 'N' : sample.kind == Kind::tare ? 'T' : 'G';
  return std::string("W") + kind +
         ZeroPadded(FixedText(sample.value, sample.decimals), PaddedWidth(3, sample.decimals),
                    false) +
         sample.unit + "\r\n";
}

std::string StFrame(const Sample& sample) {
  if (sample.status == Status::error || sample.status == Status::unparsed) {
    throw FormatError("st frames cannot say " + std::string(ToString(sample.status)));
  }
  const std::string_view code = sample.status != Status::ok ? "OL" : sample.stable ? "ST" : "US";
  const std::string_view kind = sample.kind == Kind::net    ? "NT"
                                : sample.kind == Kind::tare ? "TR"
                                                            : "GS";
  return std::string(code) + "," + std::string(kind) + "," +
         ZeroPadded(FixedText(sample.value, sample.decimals), 1 + PaddedWidth(4, sample.decimals),
                    true) +
         sample.unit + "\r\n";
}

std::string SicsFrame(const Sample& sample) {
  switch (sample.status) {
    case Status::ok:
      break;
    case Status::overload:
      return "S +\r\n";
    case Status::underload:
      return "S -\r\n";
    case Status::error:
      return "S I\r\n";
    case Status::unparsed:
      throw FormatError("sics frames cannot say unparsed");
  }
  return std::string("S ") + (sample.stable ? 'S' : 'D') + ' ' +
         BlankPadded(FixedText(sample.value, sample.decimals), 10) + ' ' + sample.unit + "\r\n";
}

std::string StxFrame(const Sample& sample) {
  if (sample.status == Status::error || sample.status == Status::unparsed) {
    throw FormatError("stx frames cannot say " + std::string(ToString(sample.status)));
  }
  if (sample.decimals < 0 || sample.decimals > 5) {
    throw FormatError("stx frames show 0 to 5 decimals, not " + std::to_string(sample.decimals));
  }
  const std::optional<stx::UnitCode> unit = stx::CodeOfUnit(sample.unit);
  if (!unit) throw FormatError("stx frames cannot name the unit '" + sample.unit + "'");
  std::string digits = FixedText(std::abs(sample.value), sample.decimals);
  std::erase(digits, '.');
  if (digits.size() > stx::kDigits) {
    throw FormatError("the weight " + FixedText(sample.value, sample.decimals) +
                      " has more than six digits");
  }
  const bool negative = sample.value < 0 && digits.find_first_not_of('0') != std::string::npos;

  std::string frame(1, stx::kStx);
  frame += static_cast<char>(stx::kAlwaysSet | stx::kCountByOne | (sample.decimals + 2));
  unsigned char b = stx::kAlwaysSet | unit->b;
  if (sample.kind == Kind::net) b |= stx::kNet;
  if (negative || sample.status == Status::underload) b |= stx::kNegative;
  if (sample.status != Status::ok) b |= stx::kOutOfRange;
  if (!sample.stable) b |= stx::kMotion;
  frame += static_cast<char>(b);
  frame += static_cast<char>(stx::kAlwaysSet | unit->c);
  frame += std::string(stx::kDigits - digits.size(), '0') + digits;
  frame += std::string(stx::kDigits, '0');  // no tare
  frame += stx::kCr;
  frame += stx::Checksum(frame);
  return frame;
}

std::string NumberFrame(const Sample& sample) {
  RequireOk("number", sample);
  return BlankPadded(FixedText(sample.value, sample.decimals), 8) + " " + sample.unit + "\r\n";
}

}  // namespace

std::string WriteFrame(std::string_view style, const Sample& sample) {
  if (style == "w") return WFrame(sample);
  if (style == "st") return StFrame(sample);
  if (style == "sics") return SicsFrame(sample);
  if (style == "stx") return StxFrame(sample);
  if (style == "number") return NumberFrame(sample);
  throw FormatError("no frames of style '" + std::string(style) + "' can be written");
}

}  // namespace scale
