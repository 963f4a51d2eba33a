#pragma once
// Starting the wedge when the user logs in, switched on and off by the user
// (indicator-wedge --autostart on|off): an XDG autostart entry on Linux desktops, the
// user's Run key on Windows.

#include <string>

namespace wedge {

// The entry starts this very program. Says what was done (where the entry is) in Said, or
// why it could not be; false when it could not.
bool SetAutostart(bool on, std::string& said);

}  // namespace wedge
