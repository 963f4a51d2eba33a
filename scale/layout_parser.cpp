#include "scale/layout_parser.h"
#include "scale/layout_table.h"

#include <algorithm>
#include <array>
#include <functional>

#include "scale/decoder.h"
#include "scale/toml_reader.h"

namespace scale {

namespace {

using Toml = TomlReader<FormatError>;

constexpr std::size_t kLongestPart = 255;  // bytes in a start, an end or a frame

constexpr std::array<std::pair<std::string_view, Meaning>, 11> kMeanings{{
    {"stable", Meaning::stable},
    {"motion", Meaning::motion},
    {"gross", Meaning::gross},
    {"net", Meaning::net},
    {"tare", Meaning::tare},
    {"overload", Meaning::overload},
    {"underload", Meaning::underload},
    {"error", Meaning::error},
    {"zero", Meaning::zero},
    {"negative", Meaning::negative},
    {"ok", Meaning::ok},
}};

[[noreturn]] void Fail(const std::string& key, const std::string& problem) {
  throw FormatError(key + ": " + problem);
}

// Bytes as a string ("\u0002", "\r\n") or as numbers ([0x02], for bytes above 0x7F).
std::string Bytes(const toml::node& node, const std::string& key) {
  std::string bytes;
  if (const toml::array* numbers = node.as_array()) {
    for (std::size_t i = 0; i < numbers->size(); ++i)
      bytes += static_cast<char>(
          Toml::Integer(*numbers->get(i), key + "[" + std::to_string(i) + "]", 0, 255));
  } else if (const auto text = node.value<std::string>()) {
    bytes = *text;
  } else {
    Fail(key, "must be a string or an array of byte values");
  }
  if (bytes.size() > kLongestPart) Fail(key, "must be at most 255 bytes");
  return bytes;
}

Meaning MeaningOf(const std::string& name, const std::string& key) {
  for (const auto& [known, meaning] : kMeanings)
    if (name == known) return meaning;
  Fail(key, "'" + name +
                "' is no meaning (stable, motion, gross, net, tare, overload, underload, "
                "error, zero, negative, ok)");
}

const toml::table& Table(const toml::node& node, const std::string& key) {
  if (const toml::table* table = node.as_table()) return *table;
  Fail(key, "must be a table");
}

// Calls read for each key of the table; read returns false for a key it does not know.
void ForEachKey(
    const toml::table& table, const std::string& where, const char* known,
    const std::function<bool(const std::string&, const toml::node&, const std::string&)>& read) {
  for (const auto& [key, value] : table) {
    const std::string name(key.str());
    if (!read(name, value, where + "." + name))
      Fail(where + "." + name, std::string("unknown key (") + known + ")");
  }
}

// [first bit, count]
std::pair<int, int> BitRange(const toml::node& node, const std::string& key) {
  const toml::array* range = node.as_array();
  if (!range || range->size() != 2) Fail(key, "must be [first bit, number of bits]");
  const auto first = static_cast<int>(Toml::Integer(*range->get(0), key + "[0]", 0, 7));
  const auto count = static_cast<int>(Toml::Integer(*range->get(1), key + "[1]", 1, 8 - first));
  return {first, count};
}

std::map<int, Meaning> BitMeanings(const toml::node& node, const std::string& key) {
  std::map<int, Meaning> bits;
  ForEachKey(Table(node, key), key, "a meaning = its bit",
             [&](const std::string& name, const toml::node& bit, const std::string& item) {
               bits[static_cast<int>(Toml::Integer(bit, item, 0, 7))] = MeaningOf(name, item);
               return true;
             });
  return bits;
}

Digits DigitsOf(const toml::node& node, const std::string& key) {
  const std::string kind = Toml::Text(node, key);
  if (kind == "text") return Digits::text;
  if (kind == "reversed") return Digits::reversed;
  if (kind == "bcd") return Digits::bcd;
  if (kind == "bcd-little") return Digits::bcd_little;
  Fail(key, "must be text, reversed, bcd or bcd-little");
}

Field ParseField(const toml::node& node, const std::string& key, bool by_separator) {
  Field field;
  field.key = key;
  std::vector<Field::Role> roles;
  bool placed = false;
  const toml::node* unit_node = nullptr;
  std::string unit_key;
  ForEachKey(
      Table(node, key), key,
      "at, width, index, optional, weight, tare, decimals, then_unit, sign, unit, words, set, "
      "clear, offset, point, unit_bits, text, any, alibi",
      [&](const std::string& name, const toml::node& value, const std::string& item) {
        if (name == "at" || name == "width") {
          if (by_separator) Fail(item, "fields are found by the separator: use index");
          (name == "at" ? field.at : field.width) =
              static_cast<std::size_t>(Toml::Integer(value, item, 0, 255));
          placed = placed || name == "at";
        } else if (name == "index") {
          if (!by_separator) Fail(item, "fields are found by column: use at and width");
          field.index = static_cast<std::size_t>(Toml::Integer(value, item, 0, 63));
          placed = true;
        } else if (name == "optional") {
          field.optional = Toml::Flag(value, item);
        } else if (name == "weight" || name == "tare") {
          field.digits = DigitsOf(value, item);
          roles.push_back(name == "weight" ? Field::Role::weight : Field::Role::tare);
        } else if (name == "decimals") {
          field.decimals = static_cast<int>(Toml::Integer(value, item, -6, 9));
        } else if (name == "then_unit") {
          field.unit_follows = Toml::Flag(value, item);
        } else if (name == "sign") {
          field.negative = Toml::Text(value, item);
          if (field.negative.empty())
            Fail(item, "must name what a negative weight sends, such as \"-\"");
          roles.push_back(Field::Role::sign);
        } else if (name == "unit") {
          unit_node = &value;
          unit_key = item;
        } else if (name == "words") {
          ForEachKey(
              Table(value, item), item, "a word = its meaning or meanings",
              [&](const std::string& word, const toml::node& meanings, const std::string& at) {
                std::vector<Meaning>& said = field.words[word];
                if (const toml::array* list = meanings.as_array()) {
                  for (std::size_t i = 0; i < list->size(); ++i)
                    said.push_back(MeaningOf(Toml::Text(*list->get(i), at), at));
                } else {
                  said.push_back(MeaningOf(Toml::Text(meanings, at), at));
                }
                return true;
              });
          roles.push_back(Field::Role::words);
        } else if (name == "set" || name == "clear") {
          (name == "set" ? field.bits_set : field.bits_clear) = BitMeanings(value, item);
        } else if (name == "offset") {
          field.offset = static_cast<unsigned>(Toml::Integer(value, item, 0, 255));
        } else if (name == "point") {
          const toml::table& point = Table(value, item);
          ForEachKey(
              point, item, "bits, decimals",
              [&](const std::string& part, const toml::node& setting, const std::string& at) {
                if (part == "bits") {
                  field.point_bits = BitRange(setting, at);
                } else if (part == "decimals") {
                  const toml::array* list = setting.as_array();
                  if (!list) Fail(at, "must be the decimals for each code, as in [0, 1, 2]");
                  for (std::size_t i = 0; i < list->size(); ++i)
                    field.point_decimals.push_back(static_cast<int>(
                        Toml::Integer(*list->get(i), at + "[" + std::to_string(i) + "]", -6, 9)));
                } else {
                  return false;
                }
                return true;
              });
          if (!field.point_bits || field.point_decimals.empty())
            Fail(item, "needs bits and decimals");
        } else if (name == "unit_bits") {
          field.unit_bits = BitRange(value, item);
        } else if (name == "alibi") {
          if (!Toml::Flag(value, item))
            Fail(item, "must be true: the indicator's own number for the weighing");
          roles.push_back(Field::Role::alibi);
        } else if (name == "any") {
          if (!Toml::Flag(value, item)) Fail(item, "must be true: bytes that are not read");
          roles.push_back(Field::Role::any);
        } else if (name == "text") {
          field.text = Bytes(value, item);
          if (field.text.empty()) Fail(item, "must not be empty");
          roles.push_back(Field::Role::literal);
        } else {
          return false;
        }
        return true;
      });
  const bool bits =
      !field.bits_set.empty() || !field.bits_clear.empty() || field.point_bits || field.unit_bits;
  if (bits) roles.push_back(Field::Role::bits);
  if (unit_node) {
    if (const auto whole = unit_node->value<bool>(); whole && unit_node->is_boolean()) {
      if (!*whole) Fail(unit_key, "must be true or a table of codes");
    } else if (const toml::table* codes = unit_node->as_table()) {
      ForEachKey(*codes, unit_key, "a code = its unit",
                 [&](const std::string& code, const toml::node& unit, const std::string& at) {
                   field.unit_codes[code] = Toml::Text(unit, at);
                   return true;
                 });
    } else {
      Fail(unit_key, "must be true or a table of codes, as in { \"0\" = \"kg\" }");
    }
    const bool part_of_another = field.unit_follows || field.unit_bits;
    if (!part_of_another) roles.push_back(Field::Role::unit);
  }
  if (field.unit_bits && field.unit_codes.empty())
    Fail(key + ".unit_bits", "needs unit, a table of codes");
  if (roles.size() != 1)
    Fail(key,
         "must be exactly one of weight, tare, sign, unit, words, bits (set, clear, point, "
         "unit_bits), text, any or alibi");
  field.role = roles.front();
  if (!placed) Fail(key, by_separator ? "needs index" : "needs at");
  const bool binary = field.digits == Digits::bcd || field.digits == Digits::bcd_little;
  if (binary && (by_separator || field.width == 0)) Fail(key, "binary digits need at and width");
  if ((field.decimals || field.unit_follows) && field.role != Field::Role::weight)
    Fail(key, "decimals and then_unit belong to the weight");
  if (field.role == Field::Role::bits && !by_separator && field.width != 1)
    Fail(key + ".width", "a field of bits is one byte: width = 1");
  return field;
}

Checksum ParseChecksum(const toml::node& node, const std::string& key) {
  Checksum checksum;
  ForEachKey(Table(node, key), key, "kind, from, to_end, bits, hex, place",
             [&](const std::string& name, const toml::node& value, const std::string& item) {
               if (name == "kind") {
                 const std::string kind = Toml::Text(value, item);
                 if (kind == "sum") checksum.kind = ChecksumKind::sum;
                 else if (kind == "twos-complement") checksum.kind = ChecksumKind::twos_complement;
                 else if (kind == "xor") checksum.kind = ChecksumKind::xor_bytes;
                 else Fail(item, "must be sum, twos-complement or xor");
               } else if (name == "from") {
                 checksum.from = static_cast<std::size_t>(Toml::Integer(value, item, 0, 255));
               } else if (name == "to_end") {
                 checksum.to_end = static_cast<std::size_t>(Toml::Integer(value, item, 0, 255));
               } else if (name == "bits") {
                 const auto bits = Toml::Integer(value, item, 7, 8);
                 checksum.seven_bit = bits == 7;
               } else if (name == "hex") {
                 checksum.hex = Toml::Flag(value, item);
               } else if (name == "place") {
                 const std::string place = Toml::Text(value, item);
                 if (place != "after-end" && place != "before-end")
                   Fail(item, "must be after-end or before-end");
                 checksum.after_end = place == "after-end";
               } else {
                 return false;
               }
               return true;
             });
  if (checksum.kind == ChecksumKind::none)
    Fail(key + ".kind", "missing: sum, twos-complement or xor");
  return checksum;
}

}  // namespace

Layout ParseLayout(const toml::table& table, const std::string& name, const std::string& where) {
  Layout layout;
  layout.name = name;
  const toml::array* fields = nullptr;
  ForEachKey(
      table, where,
      "summary, sample, start, end, length, checksum, separator, fields, request, tare, zero",
      [&](const std::string& key, const toml::node& value, const std::string& item) {
        if (key == "summary") layout.summary = Toml::Text(value, item);
        else if (key == "sample") layout.sample = Bytes(value, item);
        else if (key == "start") layout.framing.start = Bytes(value, item);
        else if (key == "end") layout.framing.end = Bytes(value, item);
        else if (key == "length")
          layout.framing.length = static_cast<std::size_t>(Toml::Integer(value, item, 1, 255));
        else if (key == "checksum") layout.framing.checksum = ParseChecksum(value, item);
        else if (key == "separator") layout.separator = Bytes(value, item);
        else if (key == "request") layout.request = Bytes(value, item);
        else if (key == "tare") layout.tare_command = Bytes(value, item);
        else if (key == "zero") layout.zero_command = Bytes(value, item);
        else if (key == "fields") {
          fields = value.as_array();
          if (!fields)
            Fail(item, "must be an array of tables, as in [{ at = 0, weight = \"text\" }]");
        } else {
          return false;
        }
        return true;
      });
  const Framing& framing = layout.framing;
  if (framing.end.empty() == (framing.length == 0))
    Fail(where, "needs either end (the bytes that end a frame) or length");
  if (framing.length && framing.start.empty())
    Fail(where + ".length", "a frame of fixed length needs start bytes to find it by");
  if (framing.length && framing.length <= framing.start.size())
    Fail(where + ".length", "must be longer than start");
  if (!fields || fields->empty()) Fail(where + ".fields", "missing: the frame's fields");
  const bool by_separator = !layout.separator.empty();
  for (std::size_t i = 0; i < fields->size(); ++i)
    layout.fields.push_back(
        ParseField(*fields->get(i), where + ".fields[" + std::to_string(i) + "]", by_separator));
  const auto weights =
      std::count_if(layout.fields.begin(), layout.fields.end(),
                    [](const Field& field) { return field.role == Field::Role::weight; });
  if (weights != 1) Fail(where + ".fields", "must hold exactly one weight");
  if (framing.length) {
    const std::size_t body = framing.length - framing.start.size();
    for (const Field& field : layout.fields)
      if (field.at + field.width > body || field.width == 0)
        Fail(field.key, "must lie within the frame's length, with a width");
  }
  return layout;
}

std::string_view MeaningName(Meaning meaning) {
  for (const auto& [name, known] : kMeanings)
    if (known == meaning) return name;
  return "ok";
}

Layouts ParseLayouts(std::string_view toml_text, const std::string& source) {
  const toml::table root = Toml::Parse(toml_text, source);
  Layouts layouts;
  for (const auto& [key, node] : root) {
    if (key != "format") Fail(source + ": " + std::string(key.str()), "unknown table (format)");
    for (const auto& [name, table] : Table(node, source + ": format")) {
      const std::string where = source + ": format." + std::string(name.str());
      layouts.push_back(ParseLayout(Table(table, where), std::string(name.str()), where));
    }
  }
  return layouts;
}

}  // namespace scale
