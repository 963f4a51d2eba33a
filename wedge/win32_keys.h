#pragma once
// Windows' virtual keys by the names the settings use for a hotkey ("F9", "Pause",
// "Scroll_Lock", the X11 names, so that one settings file serves both) and the names the
// notices give a key that is held ("Shift_L").

#include <string>

namespace wedge {

// The virtual key of a hotkey's name; 0 for a name it has none for.
unsigned VirtualKeyOf(const std::string& name);
// The name of a virtual key: the table's, a letter or digit as itself, else "key 0xNN".
std::string VirtualKeyName(unsigned key);

}  // namespace wedge
