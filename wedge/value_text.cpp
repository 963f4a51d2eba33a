#include "wedge/value_text.h"

#include <clocale>
#include <cstdio>

namespace wedge {
namespace {

// A sign and digits with at most one point: the text is typed as it came.
bool PlainNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  bool digits = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !point) point = true;
    else return false;
  }
  return digits;
}

}  // namespace

std::string ValueText(const scale::Reading& reading, std::string_view separator) {
  std::string text;
  for (char c : reading.text)
    if (c != ' ' && c != '+') text += c;
  // "-  1.5" and "+1.5" keep their sign next to the digits; a leading "-0" stays.
  if (!PlainNumber(text)) {
    text.clear();
    if (reading.value) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*f", reading.decimals, *reading.value);
      text = buffer;
    }
  }
  if (const auto point = text.find('.'); point != std::string::npos)
    text.replace(point, 1, separator);
  return text;
}

std::string LocaleDecimalSeparator(const char* name) {
  // Read at the start, before any other thread: setlocale is the process's.
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  const std::string previous = current ? current : "C";
  std::string separator = ".";
  if (std::setlocale(LC_NUMERIC, name)) {
    if (const std::lconv* conventions = std::localeconv();
        conventions && conventions->decimal_point && *conventions->decimal_point)
      separator = conventions->decimal_point;
  }
  std::setlocale(LC_NUMERIC, previous.c_str());
  return separator;
}

}  // namespace wedge
