#pragma once
// hub/records/ keeps weighing records: each captured weighing becomes a numbered record in
// one SQLite database per hub, chained to the record before it by its hash and signed with
// the hub's own key, so that a customer or an auditor holding the public key can tell that
// nothing was changed, removed or put in between. One writer thread commits them, off the
// loop (record_writer.h); the store (record_store.h), the key pair (record_key.h), the check
// of the chain (chain_check.h) and the HTTP side (records.h) are files of their own.
//
// One record, and its encoding: the bytes its hash is taken over.
//
// The encoding, version 1, is a run of fields, each written as its length in bytes (four
// bytes, big-endian) followed by that many bytes, in this order:
//
//   1  "indicator-hub record 1"   the encoding's name and version, as ASCII
//   2  number                     8 bytes, big-endian
//   3  hub                        UTF-8 text
//   4  scale                      UTF-8 text
//   5  port                       text, as configured
//   6  format                     text: the frame style or layout that read the frame
//   7  time_us                    8 bytes, big-endian two's complement: UTC microseconds
//   8  value                      8 bytes, an IEEE 754 double big-endian; 0 bytes when none
//   9  text                       the weight exactly as shown
//  10  decimals                   8 bytes, big-endian
//  11  unit                       text, as the indicator sent it
//  12  kind                       "gross", "net", "tare" or "unknown"
//  13  status                     "ok", "overload", "underload", "error" or "unparsed"
//  14  stable                     1 byte, 0 or 1
//  15  stable_inferred            1 byte: the settle rule, not the frame, said stable
//  16  unit_inferred              1 byte: the unit is the catch-all style's guess
//  17  raw                        the frame's bytes as received
//  18  ref                        the caller's reference, UTF-8; 0 bytes when none
//  19  voids                      8 bytes, big-endian: the number of the record voided;
//                                 0 bytes when the record voids none
//  20  version                    the hub's version, text
//  21  prev_hash                  32 bytes: the hash of the record before, zeros for the first
//  22  alibi                      the indicator's own number for the weighing, as its frame
//                                 sent it; 0 bytes when its layout has none
//
// hash = SHA-256(encoding); signature = Ed25519 signature of the 32 bytes of hash.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hub::records {

using Digest = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

struct Record {
  std::int64_t number = 0;
  std::string hub, scale, port, format;
  std::int64_t time_us = 0;
  std::optional<double> value;
  std::string text;
  std::int64_t decimals = 0;
  std::string unit, kind, status;
  bool stable = false, stable_inferred = false, unit_inferred = false;
  std::string raw;
  std::string ref;  // empty: none
  std::optional<std::int64_t> voids;
  std::string version;
  std::string alibi;  // empty: none
  Digest prev_hash{};
  Digest hash{};
  Signature signature{};
};

std::string Encode(const Record& record);

// The longest ref a caller may give, in bytes.
constexpr std::size_t kLongestRef = 200;

// {"number","hub","scale","port","format","time","time_us","value","text","decimals","unit",
//  "kind","status","stable","inferred":[...],"raw" (each byte the character of its number,
//  as a reading's JSON has it),"ref","voids","version","alibi",
//  "prev_hash","hash","signature"}, the digests and the signature in lower-case hex.
nlohmann::ordered_json ToJson(const Record& record);

std::string Hex(const unsigned char* bytes, std::size_t size);
template <std::size_t N>
std::string Hex(const std::array<unsigned char, N>& bytes) {
  return Hex(bytes.data(), N);
}
// Nothing when Text is not 2 * N hex digits.
std::optional<std::string> FromHex(const std::string& text);

}  // namespace hub::records
