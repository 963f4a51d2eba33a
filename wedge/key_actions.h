#pragma once
// What the wedge types for a reading: a template of literal text and fields ({value},
// {unit}, {kind}, {scale}) and keys ({tab}, {enter}) becomes a list of key actions: runs
// of text, each typed character by character, and the Tab and Enter keys pressed as keys.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wedge {

struct KeyAction {
  enum class Type { text, tab, enter };
  Type type = Type::text;
  std::string text;  // UTF-8, for Type::text
  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};
using KeyActions = std::vector<KeyAction>;

// A template's mistake, as "template: ..." words it.
class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TemplateFields {
  std::string value;  // as typed: the reading's decimals, the separator chosen
  std::string unit;
  std::string kind;
  std::string scale;
};

// Checks a template: every {name} known, every brace closed ("{{" and "}}" are braces
// themselves), not empty. Throws TemplateError.
void CheckTemplate(std::string_view text);
// The actions for one reading; adjacent text joined into one run.
KeyActions Expand(std::string_view text, const TemplateFields& fields);
// "1.250<Tab>": the actions as one line, for the log and the tests.
std::string Describe(const KeyActions& actions);

}  // namespace wedge
