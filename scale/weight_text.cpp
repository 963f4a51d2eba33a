#include "scale/weight_text.h"

#include <charconv>

namespace scale {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadWeight(std::string_view shown, Decoded& decoded) {
  bool negative = false;
  if (!shown.empty() && (shown.front() == '+' || shown.front() == '-')) {
    negative = shown.front() == '-';
    shown.remove_prefix(1);
    while (!shown.empty() && (shown.front() == ' ' || shown.front() == '\t')) {
      shown.remove_prefix(1);
    }
  }
  const std::size_t point = shown.find('.');
  std::string_view whole = shown.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : shown.substr(point + 1);
  bool all_zero = true;
  for (const std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      if (!IsDigit(c)) return false;
      all_zero = all_zero && c == '0';
    }
  }
  if (whole.empty() && fraction.empty()) return false;

  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  std::string text;
  text.reserve(2 + whole.size() + fraction.size());
  if (negative && !all_zero) text += '-';
  if (whole.empty()) text += '0';
  text += whole;
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;

  decoded.value = value;
  decoded.text = std::move(text);
  decoded.decimals = static_cast<int>(fraction.size());
  return true;
}

std::string PlacePoint(std::string_view digits, int decimals) {
  std::string shown;
  if (decimals <= 0) {
    shown.append(digits).append(static_cast<std::size_t>(-decimals), '0');
    return shown;
  }
  const auto fraction = static_cast<std::size_t>(decimals);
  if (digits.size() <= fraction) {
    shown.append("0.").append(fraction - digits.size(), '0').append(digits);
  } else {
    shown.append(digits.substr(0, digits.size() - fraction))
        .append(".")
        .append(digits.substr(digits.size() - fraction));
  }
  return shown;
}

}  // namespace scale
