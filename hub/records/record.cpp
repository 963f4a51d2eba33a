/*
 * Turns a record into the byte run that is hashed, and into JSON, with hex for the digests. Encode
 * builds its run by the Field overloads; the others end in the first one, so the length prefix is
 * written in one place. A change to a width or to the order gives old records other bytes, and
 * their stored hashes no longer match.
 */
#include "hub/records/record.h"

#include <bit>
#include <cstring>

#include "hub/reading_format.h"

namespace hub::records {
namespace {

// The length keeps neighbours apart: "ab", "c" and "a", "bc" encode differently. "kg" becomes 00
// 00 00 02 6b 67.
void Field(std::string& out, const void* bytes, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
  out.append(static_cast<const char*>(bytes), size);
}

void Field(std::string& out, const std::string& text) { Field(out, text.data(), text.size()); }

void Field(std::string& out, std::int64_t number) {
  const auto bits = static_cast<std::uint64_t>(number);
  char bytes[8];
  // Highest byte first whatever the machine's own order: 258 gives six zero bytes, then 01 02.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
  Field(out, bytes, 8);
}

void Field(std::string& out, bool flag) {
  const char byte = flag ? 1 : 0;
  Field(out, &byte, 1);
}

}  // namespace

std::string Encode(const Record& record) {
  std::string out;
  // A bare literal would pick the bool overload, as a pointer converts to bool before it converts
  // to std::string.
  Field(out, std::string("indicator-hub record 1"));
  Field(out, record.number);
  Field(out, record.hub);
  Field(out, record.scale);
  Field(out, record.port);
  Field(out, record.format);
  Field(out, record.time_us);
  // No value is a field of length 0, distinct from 0.0, which is eight zero bytes. bit_cast keeps
  // the double's exact bits.
  if (record.value) Field(out, std::bit_cast<std::int64_t>(*record.value));
  else Field(out, nullptr, 0);
  Field(out, record.text);
  Field(out, record.decimals);
  Field(out, record.unit);
  Field(out, record.kind);
  Field(out, record.status);
  Field(out, record.stable);
  Field(out, record.stable_inferred);
  Field(out, record.unit_inferred);
  Field(out, record.raw);
  Field(out, record.ref);
  if (record.voids) Field(out, *record.voids);
  else Field(out, nullptr, 0);
  Field(out, record.version);
  Field(out, record.prev_hash.data(), record.prev_hash.size());
  return out;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xf];
  }
  return text;
}

std::optional<std::string> FromHex(const std::string& text) {
  // Empty text passes and gives empty bytes, not nothing, so the length is the caller's to check.
  if (text.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "7f" gives 7 * 16 + 15 = 127.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

nlohmann::ordered_json ToJson(const Record& record) {
  using Json = nlohmann::ordered_json;
  Json inferred = Json::array();
  if (record.unit_inferred) inferred.push_back("unit");
  if (record.stable_inferred) inferred.push_back("stable");
  // Unit and raw may hold bytes that are no UTF-8, which a JSON string must be, hence RawAsText.
  // An empty ref becomes null.
  return Json{
      {"number", record.number},
      {"hub", record.hub},
      {"scale", record.scale},
      {"port", record.port},
      {"format", record.format},
      {"time", FormatUtcMicroseconds(record.time_us)},
      {"time_us", record.time_us},
      {"value", record.value ? Json(*record.value) : Json(nullptr)},
      {"text", record.text},
      {"decimals", record.decimals},
      {"unit", RawAsText(record.unit)},
      {"kind", record.kind},
      {"status", record.status},
      {"stable", record.stable},
      {"inferred", inferred},
      {"raw", RawAsText(record.raw)},
      {"ref", record.ref.empty() ? Json(nullptr) : Json(record.ref)},
      {"voids", record.voids ? Json(*record.voids) : Json(nullptr)},
      {"version", record.version},
      {"prev_hash", Hex(record.prev_hash)},
      {"hash", Hex(record.hash)},
      {"signature", Hex(record.signature)}};
}

}  // namespace hub::records
