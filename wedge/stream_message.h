#pragma once
// A message of the hub's stream (/api/stream) read back into a reading: the hub's JSON of a
// reading ({"type":"reading","scale":NAME,"reading":{...}}) as reading_format.h writes it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "scale/reading.h"

namespace wedge {

// The reading a message carries; nothing for any other message or one that is no such
// JSON (outside input: never throws).
std::optional<scale::Reading> ReadingFromMessage(std::string_view message);
// "2026-12-16T08:30:00.123456Z" as UTC microseconds since 1970; nothing for other text.
std::optional<std::int64_t> ParseUtcMicroseconds(std::string_view text);

}  // namespace wedge
