/*
 * Translates between key names and Windows virtual keys, with function keys computed and the
 * others looked up in one table. The two directions are not exact inverses: VirtualKeyName gives
 * "A" for the letter key, but VirtualKeyOf knows no plain letters or digits and returns 0 for it.
 */
#include "wedge/win32_keys.h"

#include <windows.h>

#include <cstdio>

namespace wedge {
namespace {

struct NamedKey {
  const char* name;
  unsigned key;
};

// The keys a hotkey may be without a modifier, and those a user may be found holding.
constexpr NamedKey kKeys[] = {
    {"Pause", VK_PAUSE},        {"Scroll_Lock", VK_SCROLL}, {"Print", VK_SNAPSHOT},
    {"Insert", VK_INSERT},      {"Delete", VK_DELETE},      {"Home", VK_HOME},
    {"End", VK_END},            {"Prior", VK_PRIOR},        {"Page_Up", VK_PRIOR},
    {"Next", VK_NEXT},          {"Page_Down", VK_NEXT},     {"Menu", VK_APPS},
    {"Num_Lock", VK_NUMLOCK},   {"Caps_Lock", VK_CAPITAL},  {"Escape", VK_ESCAPE},
    {"Tab", VK_TAB},            {"Return", VK_RETURN},      {"BackSpace", VK_BACK},
    {"space", VK_SPACE},        {"Left", VK_LEFT},          {"Right", VK_RIGHT},
    {"Up", VK_UP},              {"Down", VK_DOWN},          {"Shift_L", VK_LSHIFT},
    {"Shift_R", VK_RSHIFT},     {"Control_L", VK_LCONTROL}, {"Control_R", VK_RCONTROL},
    {"Alt_L", VK_LMENU},        {"Alt_R", VK_RMENU},        {"Super_L", VK_LWIN},
    {"Super_R", VK_RWIN},       {"Shift", VK_SHIFT},        {"Control", VK_CONTROL},
    {"Alt", VK_MENU},
};

}  // namespace

unsigned VirtualKeyOf(const std::string& name) {
  // F1 to F24.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
      name.find_first_not_of("0123456789", 1) == std::string::npos && name[1] != '0') {
    // At most two digits get here, so stoi cannot overflow. "F12" gives VK_F1 + 11; "F25" falls
    // through to the table and ends as 0.
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return VK_F1 + static_cast<unsigned>(number) - 1;
  }
  for (const auto& key : kKeys)
    if (name == key.name) return key.key;
  return 0;
}

std::string VirtualKeyName(unsigned key) {
  if (key >= VK_F1 && key <= VK_F24) return "F" + std::to_string(key - VK_F1 + 1);
  // The first match wins where two names share a key: VK_PRIOR gives "Prior", not "Page_Up".
  for (const auto& named : kKeys)
    if (named.key == key) return named.name;
  // Windows uses the ASCII codes of digits and capital letters as their virtual keys.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
  char text[16];
  std::snprintf(text, sizeof text, "key 0x%02X", key);
  return text;
}

}  // namespace wedge
