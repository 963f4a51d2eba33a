#pragma once
// Where a Windows GUI program's lines go. indicator-wedge has no console window of its own:
// started with its output redirected (a script, a test), that is where they go; started
// from a console, they are written there; started from the desktop or at logon, they go
// to the notices file beside the typed values' log (wedge-notices.log, the last run's), and
// what standard error says (a reason to stop) is shown in a message box as it ends.

#include <string>

namespace wedge {

// At the start of main, before anything is written. Gives the notices file's path when
// the lines go there, else "".
std::string OpenOutput();

}  // namespace wedge
