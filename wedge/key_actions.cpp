/*
 * Turns a template into the key actions for one reading. Walk holds the grammar for both
 * CheckTemplate, which only looks for mistakes, and Expand, which runs that check first and then
 * builds the list. Describe turns such a list back into one readable line.
 */
#include "wedge/key_actions.h"

namespace wedge {
namespace {

// Calls Literal(text) and Field(name) in order; throws TemplateError for a brace unclosed.
template <class Literal, class Field>
void Walk(std::string_view text, Literal literal, Field field) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Doubled braces are tested first, else "{{" would open a field. "{{{value}}}" with the value
    // 1.250 gives "{", then the field, then "}": {1.250}.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal(text.substr(i, 1));
      i += 2;
    } else if (c == '{') {
      // The first '}' closes the field, so "{value{tab}" yields the name "value{tab", which
      // CheckTemplate refuses.
      const auto close = text.find('}', i);
      if (close == std::string_view::npos)
        throw TemplateError("template: '{' without its '}' (write {{ for a brace)");
      field(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '}') {
      throw TemplateError("template: '}' without its '{' (write }} for a brace)");
    } else {
      const auto next = text.find_first_of("{}", i);
      const auto end = next == std::string_view::npos ? text.size() : next;
      literal(text.substr(i, end - i));
      i = end;
    }
  }
}

void AddText(KeyActions& actions, std::string_view text) {
  // An empty field, such as a reading without a unit, adds no action, so text on both sides of it
  // still joins.
  if (text.empty()) return;
  if (!actions.empty() && actions.back().type == KeyAction::Type::text)
    actions.back().text += text;
  else
    actions.push_back({KeyAction::Type::text, std::string(text)});
}

}  // namespace

void CheckTemplate(std::string_view text) {
  if (text.empty()) throw TemplateError("template: must not be empty");
  Walk(text, [](std::string_view) {},
       [](std::string_view name) {
         if (name != "value" && name != "unit" && name != "kind" && name != "scale" &&
             name != "tab" && name != "enter")
           throw TemplateError("template: {" + std::string(name) +
                               "} is no field (value, unit, kind, scale, tab, enter)");
       });
}

KeyActions Expand(std::string_view text, const TemplateFields& fields) {
  // The chain below has no branch for an unknown name and would drop it silently, so the check
  // must come first.
  CheckTemplate(text);
  KeyActions actions;
  Walk(text, [&](std::string_view literal) { AddText(actions, literal); },
       [&](std::string_view name) {
         // Field values are added as they are and not walked again: a brace in a scale's name is
         // typed as a brace.
         if (name == "value") AddText(actions, fields.value);
         else if (name == "unit") AddText(actions, fields.unit);
         else if (name == "kind") AddText(actions, fields.kind);
         else if (name == "scale") AddText(actions, fields.scale);
         else if (name == "tab") actions.push_back({KeyAction::Type::tab, {}});
         else if (name == "enter") actions.push_back({KeyAction::Type::enter, {}});
       });
  return actions;
}

// Meant for reading, not for parsing back: typed text that itself says "<Tab>" looks the same as
// the key.
std::string Describe(const KeyActions& actions) {
  std::string line;
  for (const auto& action : actions) {
    switch (action.type) {
      case KeyAction::Type::text: line += action.text; break;
      case KeyAction::Type::tab: line += "<Tab>"; break;
      case KeyAction::Type::enter: line += "<Enter>"; break;
    }
  }
  return line;
}

}  // namespace wedge
