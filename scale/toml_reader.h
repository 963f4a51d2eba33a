#pragma once
// A TOML document's values read with one wording of their mistakes, for the hub's
// configuration and the layouts alike: "FILE:LINE: what the parser said" for a document
// that is no TOML, "ITEM: must be ..." for a value of the wrong kind, each in one line and
// thrown as Error, the reader's own kind of mistake.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "scale/toml_parser.h"

namespace scale {

template <class Error>
struct TomlReader {
  static toml::table Parse(std::string_view text, const std::string& source) {
    try {
      return toml::parse(text, source);
    } catch (const toml::parse_error& error) {
      throw Error(source + ":" + std::to_string(error.source().begin.line) + ": " +
                  std::string(error.description()));
    }
  }

  static std::string Text(const toml::node& node, const std::string& item) {
    if (auto value = node.value<std::string>()) return *value;
    throw Error(item + ": must be a string");
  }

  static bool Flag(const toml::node& node, const std::string& item) {
    if (auto value = node.value<bool>(); value && node.is_boolean()) return *value;
    throw Error(item + ": must be true or false");
  }

  // From Least to Most; left unbounded for a key whose reader checks and words its own range.
  static std::int64_t Integer(const toml::node& node, const std::string& item,
                              std::int64_t least = std::numeric_limits<std::int64_t>::min(),
                              std::int64_t most = std::numeric_limits<std::int64_t>::max()) {
    const auto value = node.value<std::int64_t>();
    if (!value || !node.is_integer()) throw Error(item + ": must be a whole number");
    if (*value < least || *value > most)
      throw Error(item + ": must be from " + std::to_string(least) + " to " +
                  std::to_string(most));
    return *value;
  }
};

}  // namespace scale
