/*
 * Turns the text of one stream message into a reading. The message must be a JSON object of type
 * "reading" with an object inside; past that check, a field that is missing or of the wrong type
 * leaves a default rather than rejecting the whole. Times go through a strict fixed-position
 * parser and a calendar calculation that needs no time zone or C library call.
 */
#include "wedge/stream_message.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "hub/reading_format.h"

namespace wedge {
namespace {

// Days from 1970-01-01, in 400-year eras of 146097 days. 1970-01-01 itself becomes year 1969, era
// 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years start in March here, so a leap day falls at the end and shifts no later month.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, std::int64_t& value) {
  if (at + count > text.size()) return false;
  const char* begin = text.data() + at;
  // The number must fill the whole field: "1x" stops early and is refused.
  const auto [end, error] = std::from_chars(begin, begin + count, value);
  return error == std::errc() && end == begin + count;
}

scale::Kind KindOf(const std::string& text) {
  if (text == "gross") return scale::Kind::gross;
  if (text == "net") return scale::Kind::net;
  if (text == "tare") return scale::Kind::tare;
  return scale::Kind::unknown;
}

scale::Status StatusOf(const std::string& text) {
  if (text == "ok") return scale::Status::ok;
  if (text == "overload") return scale::Status::overload;
  if (text == "underload") return scale::Status::underload;
  if (text == "error") return scale::Status::error;
  return scale::Status::unparsed;
}

}  // namespace

std::optional<std::int64_t> ParseUtcMicroseconds(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.ffffff]Z
  std::int64_t year, month, day, hour, minute, second, fraction = 0;
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text.back() != 'Z' ||
      !Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second))
    return std::nullopt;
  if (text.size() > 20) {
    // 21 is the 19 characters up to the seconds, the point and the Z.
    const std::size_t places = text.size() - 21;
    if (text[19] != '.' || places == 0 || places > 6 || !Digits(text, 20, places, fraction))
      return std::nullopt;
    // Scales to microseconds: ".5" is read as 5 with one place and becomes 500000.
    for (std::size_t i = places; i < 6; ++i) fraction *= 10;
  } else if (text.size() != 20) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and counts as the start of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 24 + hour) * 60 + minute) * 60'000'000 + second * 1'000'000 + fraction;
}

std::optional<scale::Reading> ReadingFromMessage(std::string_view message) {
  // With exceptions off, bad JSON comes back as a discarded value.
  const auto json = nlohmann::json::parse(message, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto type = json.find("type");
  const auto body = json.find("reading");
  if (type == json.end() || *type != "reading" || body == json.end() || !body->is_object())
    return std::nullopt;
  // An absent or non-string field reads as empty, so get is not called on a wrong type.
  const auto text = [&](const char* key) {
    const auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  scale::Reading reading;
  if (const auto scale = json.find("scale"); scale != json.end() && scale->is_string())
    reading.scale = scale->get<std::string>();
  else
    reading.scale = text("scale");
  reading.time_us = ParseUtcMicroseconds(text("time")).value_or(0);
  reading.raw = hub::TextAsRaw(text("raw")).value_or(text("raw"));
  if (const auto value = body->find("value"); value != body->end() && value->is_number())
    reading.value = value->get<double>();
  reading.text = text("text");
  if (const auto decimals = body->find("decimals");
      decimals != body->end() && decimals->is_number_integer()) {
    const auto places = decimals->get<std::int64_t>();
    // Checked as 64 bits before narrowing: 4294967298 gives 0, where a bare cast to int would give
    // 2.
    reading.decimals = places >= 0 && places <= 12 ? static_cast<int>(places) : 0;
  }
  reading.unit = text("unit");
  reading.kind = KindOf(text("kind"));
  if (const auto stable = body->find("stable"); stable != body->end() && stable->is_boolean())
    reading.stable = stable->get<bool>();
  reading.status = StatusOf(text("status"));
  if (const auto inferred = body->find("inferred"); inferred != body->end() && inferred->is_array())
    for (const auto& part : *inferred) {
      if (part == "stable") reading.inferred.stable = true;
      if (part == "unit") reading.inferred.unit = true;
    }
  return reading;
}

}  // namespace wedge
