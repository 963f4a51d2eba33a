#pragma once
// The ends of a range of records' times, as callers write them: a date ("2026-12-18", UTC
// midnight) or an RFC 3339 time ("2026-12-18T09:30:00Z", "2026-12-18T10:30:00.25+01:00").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hub::records {

// A range's start is inclusive and its end exclusive; a date alone as the end takes in the
// whole of that day.
enum class Bound { from, to };

// UTC microseconds; nothing when Text is neither form, or no such day or time.
std::optional<std::int64_t> ParseTimeBound(std::string_view text, Bound bound);

// A range's ends as given (either may be missing) into From_us and To_us: nothing, or the
// message that refuses the end called From_name or To_name.
std::optional<std::string> ParseTimeRange(const std::optional<std::string>& from,
                                          const std::optional<std::string>& to,
                                          std::optional<std::int64_t>& from_us,
                                          std::optional<std::int64_t>& to_us,
                                          std::string_view from_name, std::string_view to_name);

}  // namespace hub::records
