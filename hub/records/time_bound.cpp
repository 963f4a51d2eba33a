#include "hub/records/time_bound.h"

#include <chrono>
#include <tuple>

namespace hub::records {
namespace {

// Exactly Count digits at Text's start, taken off it.
std::optional<int> Digits(std::string_view& text, std::size_t count) {
  if (text.size() < count) return std::nullopt;
  int number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    number = number * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return number;
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseTimeBound(std::string_view text, Bound bound) {
  using namespace std::chrono;
  const auto year = Digits(text, 4);
  if (!year || !Take(text, '-')) return std::nullopt;
  const auto month = Digits(text, 2);
  if (!month || !Take(text, '-')) return std::nullopt;
  const auto day = Digits(text, 2);
  if (!day) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  std::int64_t us = duration_cast<microseconds>(sys_days(date).time_since_epoch()).count();
  constexpr std::int64_t kSecond = 1'000'000;
  if (text.empty()) return bound == Bound::to ? us + 86'400 * kSecond : us;

  if (!Take(text, 'T') && !Take(text, 't')) return std::nullopt;
  const auto hour = Digits(text, 2);
  if (!hour || !Take(text, ':')) return std::nullopt;
  const auto minute = Digits(text, 2);
  if (!minute || !Take(text, ':')) return std::nullopt;
  const auto second = Digits(text, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  us += ((*hour * 60 + *minute) * 60 + *second) * kSecond;
  if (Take(text, '.')) {
    // Up to six digits count; more are allowed, and cut.
    std::int64_t fraction = 0, scale = 100'000;
    std::size_t digits = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      fraction += (text.front() - '0') * scale;
      scale /= 10;
      text.remove_prefix(1);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    us += fraction;
  }
  if (Take(text, 'Z') || Take(text, 'z')) return text.empty() ? std::optional(us) : std::nullopt;
  const bool ahead = Take(text, '+');
  if (!ahead && !Take(text, '-')) return std::nullopt;
  const auto offset_hours = Digits(text, 2);
  if (!offset_hours || !Take(text, ':')) return std::nullopt;
  const auto offset_minutes = Digits(text, 2);
  if (!offset_minutes || !text.empty() || *offset_hours > 23 || *offset_minutes > 59)
    return std::nullopt;
  const std::int64_t offset = (*offset_hours * 60 + *offset_minutes) * 60 * kSecond;
  return ahead ? us - offset : us + offset;
}

std::optional<std::string> ParseTimeRange(const std::optional<std::string>& from,
                                          const std::optional<std::string>& to,
                                          std::optional<std::int64_t>& from_us,
                                          std::optional<std::int64_t>& to_us,
                                          std::string_view from_name, std::string_view to_name) {
  for (const auto& [text, bound, name, into] :
       {std::tuple{&from, Bound::from, from_name, &from_us},
        std::tuple{&to, Bound::to, to_name, &to_us}}) {
    if (!*text) continue;
    *into = ParseTimeBound(**text, bound);
    if (!*into)
      return std::string(name) + ": a date (2026-12-18) or a time (2026-12-18T09:30:00Z)";
  }
  return std::nullopt;
}

}  // namespace hub::records
