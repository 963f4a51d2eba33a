#include "scale/layout_toml_writer.h"

#include <algorithm>
#include <cstdio>

#include "scale/layout_parser.h"

namespace scale {

namespace {

bool IsBareKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

bool Printable(std::string_view bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0 || byte >= 0x7F;
  });
}

std::string Key(std::string_view key) {
  return IsBareKey(key) ? std::string(key) : TomlString(key);
}

std::string Meanings(const std::vector<Meaning>& meanings) {
  if (meanings.size() == 1) return TomlString(MeaningName(meanings.front()));
  std::string list = "[";
  for (std::size_t i = 0; i < meanings.size(); ++i)
    list += (i ? ", " : "") + TomlString(MeaningName(meanings[i]));
  return list + "]";
}

std::string_view DigitsName(Digits digits) {
  switch (digits) {
    case Digits::text:
      return "text";
    case Digits::reversed:
      return "reversed";
    case Digits::bcd:
      return "bcd";
    case Digits::bcd_little:
      return "bcd-little";
  }
  return "text";
}

std::string BitMeanings(const std::map<int, Meaning>& bits) {
  std::string table = "{ ";
  bool first = true;
  for (const auto& [bit, meaning] : bits) {
    table += (first ? "" : ", ") + std::string(MeaningName(meaning)) + " = " + std::to_string(bit);
    first = false;
  }
  return table + " }";
}

std::string FieldLine(const Field& field, bool by_separator) {
  std::vector<std::string> parts;
  if (by_separator) {
    parts.push_back("index = " + std::to_string(field.index));
  } else {
    parts.push_back("at = " + std::to_string(field.at));
    parts.push_back("width = " + std::to_string(field.width));
  }
  switch (field.role) {
    case Field::Role::weight:
    case Field::Role::tare:
      parts.push_back(std::string(field.role == Field::Role::weight ? "weight" : "tare") + " = " +
                      TomlString(DigitsName(field.digits)));
      if (field.decimals) parts.push_back("decimals = " + std::to_string(*field.decimals));
      if (field.unit_follows) parts.push_back("then_unit = true");
      break;
    case Field::Role::sign:
      parts.push_back("sign = " + TomlString(field.negative));
      break;
    case Field::Role::unit:
      break;  // below, with the codes
    case Field::Role::words: {
      std::string words = "words = { ";
      bool first = true;
      for (const auto& [word, meanings] : field.words) {
        words += (first ? "" : ", ") + Key(word) + " = " + Meanings(meanings);
        first = false;
      }
      parts.push_back(words + " }");
      break;
    }
    case Field::Role::bits:
      if (field.offset) parts.push_back("offset = " + std::to_string(field.offset));
      if (!field.bits_set.empty()) parts.push_back("set = " + BitMeanings(field.bits_set));
      if (!field.bits_clear.empty()) parts.push_back("clear = " + BitMeanings(field.bits_clear));
      break;
    case Field::Role::literal:
      parts.push_back("text = " + TomlBytes(field.text));
      break;
    case Field::Role::alibi:
      parts.push_back("alibi = true");
      break;
    case Field::Role::any:
      parts.push_back("any = true");
      break;
  }
  if (field.role == Field::Role::unit || field.unit_follows) {
    if (field.unit_codes.empty()) {
      if (field.role == Field::Role::unit) parts.push_back("unit = true");
    } else {
      std::string codes = "unit = { ";
      bool first = true;
      for (const auto& [code, unit] : field.unit_codes) {
        codes += (first ? "" : ", ") + Key(code) + " = " + TomlString(unit);
        first = false;
      }
      parts.push_back(codes + " }");
    }
  }
  if (field.optional) parts.push_back("optional = true");
  std::string line = "  { ";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
  return line + " },\n";
}

std::string ChecksumLine(const Checksum& checksum) {
  const char* kind = checksum.kind == ChecksumKind::sum               ? "sum"
                     : checksum.kind == ChecksumKind::twos_complement ? "twos-complement"
                                                                      : "xor";
  return "checksum = { kind = \"" + std::string(kind) +
         "\", from = " + std::to_string(checksum.from) +
         ", to_end = " + std::to_string(checksum.to_end) +
         ", bits = " + (checksum.seven_bit ? "7" : "8") +
         ", hex = " + (checksum.hex ? "true" : "false") + ", place = \"" +
         (checksum.after_end ? "after-end" : "before-end") + "\" }\n";
}

}  // namespace

std::string TomlString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(c));
          quoted += code;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + '"';
}

std::string TomlBytes(std::string_view bytes) {
  if (Printable(bytes)) return TomlString(bytes);
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "0x%02X", static_cast<unsigned char>(bytes[i]));
    list += (i ? ", " : "") + std::string(number);
  }
  return list + "]";
}

std::string WriteLayoutToml(const Layout& layout) {
  std::string toml = "[format." + Key(layout.name) + "]\n";
  if (!layout.summary.empty() && Printable(layout.summary))
    toml += "summary = " + TomlString(layout.summary) + "\n";
  if (!layout.sample.empty()) toml += "sample = " + TomlBytes(layout.sample) + "\n";
  const Framing& framing = layout.framing;
  if (!framing.start.empty()) toml += "start = " + TomlBytes(framing.start) + "\n";
  if (!framing.end.empty()) toml += "end = " + TomlBytes(framing.end) + "\n";
  if (framing.length) toml += "length = " + std::to_string(framing.length) + "\n";
  if (framing.checksum.kind != ChecksumKind::none) toml += ChecksumLine(framing.checksum);
  if (!layout.separator.empty()) toml += "separator = " + TomlBytes(layout.separator) + "\n";
  if (layout.request) toml += "request = " + TomlBytes(*layout.request) + "\n";
  toml += "fields = [\n";
  for (const Field& field : layout.fields) toml += FieldLine(field, !layout.separator.empty());
  return toml + "]\n";
}

}  // namespace scale
