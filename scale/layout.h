#pragma once
// A frame layout as data: how a device's frames are framed, checked and cut into fields,
// and what each field means. Layouts come from the configuration ([format.NAME]) or from
// the library shipped with the program; one decoder reads them all.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scale {

// What a status word or bit says about the reading.
enum class Meaning {
  stable,
  motion,
  gross,
  net,
  tare,
  overload,
  underload,
  error,
  zero,
  negative,
  ok
};

enum class ChecksumKind { none, sum, twos_complement, xor_bytes };

struct Checksum {
  ChecksumKind kind = ChecksumKind::none;
  // The bytes it covers, counted in the frame from its first start byte: [from, end - to_end)
  // where end is where the checksum sits.
  std::size_t from = 0;
  std::size_t to_end = 0;
  bool seven_bit = false;  // compared in its low seven bits
  bool hex = false;        // sent as two hexadecimal digits, not as one byte
  bool after_end = true;   // after the end bytes; else just before them
  std::size_t Size() const { return kind == ChecksumKind::none ? 0 : hex ? 2 : 1; }
  bool operator==(const Checksum&) const = default;
};

struct Framing {
  std::string start;       // bytes that begin a frame; may be empty
  std::string end;         // bytes that end it, or
  std::size_t length = 0;  // its fixed length from start through its last field
  Checksum checksum;
  // Frames are text lines ending at CR, LF or both, with no start and no checksum after
  // the end: framed like every line the hub reads.
  bool IsLine() const {
    return start.empty() && length == 0 && checksum.kind == ChecksumKind::none &&
           (end == "\r" || end == "\n" || end == "\r\n");
  }
  bool operator==(const Framing&) const = default;
};

enum class Digits { text, reversed, bcd, bcd_little };

struct Field {
  // alibi: the indicator's own number for the weighing (its alibi memory's), kept as sent.
  enum class Role { weight, tare, sign, unit, words, bits, literal, any, alibi };
  Role role = Role::literal;
  std::string key;  // where the description gave it, for messages: "fields[2]"

  // By column: bytes [at, at + width) of the frame's body (after its start bytes); a width
  // of 0 runs to the body's end. By separator: the index-th part.
  std::size_t at = 0;
  std::size_t width = 0;
  std::size_t index = 0;
  bool optional = false;  // may be absent or blank

  // weight, tare
  Digits digits = Digits::text;
  std::optional<int> decimals;  // digits after an implied point, when none is sent
  bool unit_follows = false;    // letters after the number are the unit
  // sign: the bytes that mean negative
  std::string negative;
  // unit: the field's text, or its code looked up
  std::map<std::string, std::string> unit_codes;
  // words: the field's trimmed text and what it means; other text does not decode, unless
  // the word "*" stands for it
  std::map<std::string, std::vector<Meaning>> words;
  // bits: the field's first byte less offset; a meaning for each bit set, one for each clear
  unsigned offset = 0;
  std::map<int, Meaning> bits_set;
  std::map<int, Meaning> bits_clear;
  std::optional<std::pair<int, int>> point_bits;  // first bit, count: the point's code
  std::vector<int> point_decimals;                // decimals for each code
  std::optional<std::pair<int, int>> unit_bits;   // first bit, count: a code in unit_codes
  // literal: bytes that must be there
  std::string text;
};

struct Layout {
  std::string name;
  std::string summary;  // one line: what sends it
  std::string sample;   // a frame it decodes, as sent (for the documentation)
  Framing framing;
  std::string separator;  // fields by separator when set, else by column
  std::vector<Field> fields;
  std::optional<std::string> request;  // what asks a device of this layout for a frame
  std::optional<std::string> tare_command;
  std::optional<std::string> zero_command;
};

using Layouts = std::vector<Layout>;

}  // namespace scale
