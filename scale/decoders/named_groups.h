#pragma once
// std::regex knows ECMAScript without named groups: a pattern written with (?<name>...)
// is turned into the same pattern with plain groups, and each name into its group's number.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scale {

struct NamedGroupPattern {
  std::string pattern;                                      // for std::regex, ECMAScript grammar
  std::vector<std::pair<std::string, std::size_t>> groups;  // each name and its group number
  std::size_t captures = 0;                                 // capturing groups, named or not

  std::optional<std::size_t> Group(std::string_view name) const;
};

// Numbers the capturing groups as ECMAScript does (escaped parentheses, (?:...),
// lookaheads and character classes capture nothing), strips the names, and turns \k<name>
// into a numbered back-reference. Throws FormatError for a malformed, repeated or unknown
// name.
NamedGroupPattern TranslateNamedGroups(std::string_view pattern);

}  // namespace scale
