#include "hub/reading_format.h"

#include "scale/shown_bytes.h"

#include "hub/json_text.h"

#include <cstdio>

namespace hub {
namespace {

// Days since 1970-01-01 to a civil date (H. Hinnant's algorithm): no time zone database,
// the same on every system.
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// A byte as \xNN.
void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

// Control bytes (NUL, CR, LF, STX, ...) as \xNN and the backslash as \\: the field keeps
// every byte that came, and a row is always one whole line.
std::string EscapeControlBytes(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (unsigned char byte : text) {
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex(escaped, byte);
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}

// A sign, digits and at most one decimal point: what a spreadsheet reads as a number.
bool PlainNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  bool digits = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !point) point = true;
    else return false;
  }
  return digits;
}

}  // namespace

std::string CsvField(const std::string& text) {
  std::string field = EscapeControlBytes(text);
  if (!field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos &&
      !PlainNumber(field))
    field.insert(0, 1, '\'');
  if (field.find_first_of(",\"") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}


std::string InferredText(const scale::Inferred& inferred, std::string_view separator) {
  std::string text;
  for (const std::string_view part : scale::InferredParts(inferred)) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::string FormatUtcMicroseconds(std::int64_t microseconds) {
  constexpr std::int64_t kPerDay = 86'400'000'000;
  std::int64_t days = microseconds / kPerDay;
  std::int64_t rest = microseconds % kPerDay;
  if (rest < 0) {
    rest += kPerDay;
    --days;
  }
  int year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  const auto seconds = rest / 1'000'000;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", year, month, day,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60), static_cast<int>(rest % 1'000'000));
  return text;
}

std::string RawAsText(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (unsigned char byte : raw) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::optional<std::string> TextAsRaw(const std::string& text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      raw += static_cast<char>(byte);
    } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      raw += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return raw;
}

nlohmann::ordered_json ToJson(const scale::Reading& reading) {
  nlohmann::ordered_json object = {
      {"scale", reading.scale},
      {"time", FormatUtcMicroseconds(reading.time_us)},
      {"raw", RawAsText(reading.raw)},
      {"value", nullptr},
      {"text", reading.text},
      {"decimals", reading.decimals},
      {"unit", RawAsText(reading.unit)},
      {"kind", scale::ToString(reading.kind)},
      {"stable", reading.stable},
      {"status", scale::ToString(reading.status)},
  };
  if (reading.value) object["value"] = *reading.value;
  if (reading.repeats) object["repeats"] = reading.repeats;
  object["inferred"] = nlohmann::ordered_json::array();
  for (const std::string_view part : scale::InferredParts(reading.inferred))
    object["inferred"].push_back(part);
  return object;
}

std::string ToJsonLine(const scale::Reading& reading) {
  // Names come from the user and text from the device: never let a byte stop the output.
  return JsonText(ToJson(reading));
}

std::string CsvHeader() {
  return "scale,time,raw,value,text,decimals,unit,kind,stable,status,repeats,inferred";
}

std::string ToCsvRow(const scale::Reading& reading) {
  std::string row = CsvField(reading.scale) + ',' + FormatUtcMicroseconds(reading.time_us) + ',' +
                    CsvField(RawAsText(reading.raw)) + ',';
  if (reading.value) row += CsvField(reading.text);
  row += ',' + CsvField(reading.text) + ',' + std::to_string(reading.decimals) + ',' +
         CsvField(RawAsText(reading.unit)) + ',' + std::string(scale::ToString(reading.kind)) +
         ',' + (reading.stable ? "true" : "false") + ',' +
         std::string(scale::ToString(reading.status)) + ',';
  if (reading.repeats) row += std::to_string(reading.repeats);
  return row + ',' + InferredText(reading.inferred, " ");
}

std::string ToText(const scale::Reading& reading) {
  if (reading.status == scale::Status::unparsed)
    return "unparsed  " + RawAsText(reading.raw) +
           (reading.repeats ? "  repeats " + std::to_string(reading.repeats) : std::string());
  std::string text = reading.value ? reading.text + ' ' + reading.unit : std::string("-");
  text += reading.stable ? "  stable" : "  unstable";
  if (reading.kind != scale::Kind::unknown)
    text += "  " + std::string(scale::ToString(reading.kind));
  if (reading.status != scale::Status::ok)
    text += "  " + std::string(scale::ToString(reading.status));
  if (reading.inferred.Any()) text += "  (inferred: " + InferredText(reading.inferred, ", ") + ")";
  return text;
}

std::string ToRawLine(const scale::Reading& reading) {
  std::string line = FormatUtcMicroseconds(reading.time_us) + "  " + scale::ShownBytes(reading.raw);
  if (reading.repeats) line += "  repeats " + std::to_string(reading.repeats);
  return line;
}

}  // namespace hub
