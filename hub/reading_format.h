#pragma once
// A reading as the hub writes it: JSON (one object), CSV (a row under a header), and the
// text a person reads.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scale/reading.h"

namespace hub {

// {"scale","time","raw","value","text","decimals","unit","kind","stable","status",
// ["repeats",] "inferred"}: value is a number (null when the frame had none), text the exact
// decimal text, repeats only on a stuck line's reading, inferred the list of the parts the
// hub inferred ("unit", "stable"; [] when none).
nlohmann::ordered_json ToJson(const scale::Reading& reading);
std::string ToJsonLine(const scale::Reading& reading);  // with no newline

// The columns of ToJson in its order, repeats and inferred last (inferred's parts parted by
// blanks: "unit stable"). With no newline.
std::string CsvHeader();
std::string ToCsvRow(const scale::Reading& reading);

// A field as CSV: control bytes escaped, a leading apostrophe where a spreadsheet would
// take the field for a formula, and quotes where the field holds a comma or a quote.
std::string CsvField(const std::string& text);

// "1.250 kg  stable  net", and what was inferred: "12.345 kg  stable  (inferred: unit, stable)"
std::string ToText(const scale::Reading& reading);
// The parts inferred, by name, parted by Separator: "unit, stable"; empty when none.
std::string InferredText(const scale::Inferred& inferred, std::string_view separator);

// The frame as it came, for writing a layout: "2026-12-16T08:30:00.123456Z  <STX>ST,GS,..."
// with control bytes by their ASCII names and bytes from 0x80 up as \xNN.
std::string ToRawLine(const scale::Reading& reading);

// "2026-12-16T08:30:00.123456Z"
std::string FormatUtcMicroseconds(std::int64_t microseconds);
// The frame's bytes as text, each byte the character of that number (ISO 8859-1), so that
// noise and binary bytes survive as what they were.
std::string RawAsText(const std::string& raw);
// The bytes RawAsText made Text from; nothing when Text has a character above U+00FF or is
// no UTF-8.
std::optional<std::string> TextAsRaw(const std::string& text);

}  // namespace hub
