#include "scale/decoders/named_groups.h"

#include "scale/decoder.h"

namespace scale {

namespace {

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The name of "<name>" at the front of rest (rest starts after the '<').
std::string_view GroupName(std::string_view rest) {
  const std::size_t close = rest.find('>');
  if (close == std::string_view::npos) throw FormatError("a group name has no closing '>'");
  const std::string_view name = rest.substr(0, close);
  bool valid = !name.empty() && IsNameStart(name.front());
  for (const char c : name) valid = valid && IsNameChar(c);
  if (!valid) throw FormatError("'" + std::string(name) + "' is no group name");
  return name;
}

}  // namespace

std::optional<std::size_t> NamedGroupPattern::Group(std::string_view name) const {
  for (const auto& [group_name, number] : groups) {
    if (group_name == name) return number;
  }
  return std::nullopt;
}

NamedGroupPattern TranslateNamedGroups(std::string_view pattern) {
  NamedGroupPattern result;
  result.pattern.reserve(pattern.size());
  std::size_t& captures = result.captures;
  bool in_class = false;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    const std::string_view rest = pattern.substr(at);
    if (c == '\\') {
      if (!in_class && rest.starts_with("\\k<")) {
        const std::string_view name = GroupName(rest.substr(3));
        const std::optional<std::size_t> number = result.Group(name);
        if (!number) {
          throw FormatError("\\k<" + std::string(name) + "> names no group before it");
        }
        result.pattern += '\\' + std::to_string(*number);
        at += 3 + name.size();
        // A digit after the reference would become part of its number.
        if (at + 1 < pattern.size() && pattern[at + 1] >= '0' && pattern[at + 1] <= '9') {
          result.pattern += "(?:)";
        }
        continue;
      }
      // The escaped character is taken as it is; a lone backslash at the end is left for
      // the compiler to refuse.
      result.pattern += rest.substr(0, 2);
      ++at;
      continue;
    }
    if (in_class) {
      // Even right after '[' or "[^" a ']' closes the class: "[]" matches nothing.
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
    } else if (c == '(') {
      if (rest.starts_with("(?<") && !rest.starts_with("(?<=") && !rest.starts_with("(?<!")) {
        const std::string_view name = GroupName(rest.substr(3));
        if (result.Group(name)) {
          throw FormatError("two groups are named '" + std::string(name) + "'");
        }
        result.groups.emplace_back(name, ++captures);
        result.pattern += '(';
        at += 3 + name.size();
        continue;
      }
      if (!rest.starts_with("(?")) ++captures;
    }
    result.pattern += c;
  }
  return result;
}

}  // namespace scale
