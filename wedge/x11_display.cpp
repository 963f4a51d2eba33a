/*
 * Opens the X connection and collects the errors of requests, which arrive asynchronously.
 * OpenDisplay installs the process-wide handler that ErrorTrap depends on, so it has to run before
 * a trap is used.
 */
#include "wedge/x11_display.h"

#include <cstdlib>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace wedge {
namespace {

int trapped_error = 0;
int trap_depth = 0;

// Every X error lands here: caught by a trap when one is set, else ignored (the request
// failing is reported where its result is checked).
int KeepGoing(Display*, XErrorEvent* event) {
  if (trap_depth > 0 && trapped_error == 0) trapped_error = event->error_code;
  return 0;
}

}  // namespace

DisplayPtr OpenDisplay(std::string& problem) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    problem = "no X display (DISPLAY is not set)";
    return nullptr;
  }
  int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
  Display* display = XkbOpenDisplay(name, nullptr, nullptr, &major, &minor, &reason);
  if (!display) {
    problem = reason == XkbOD_NonXkbServer ? std::string("the X server ") + name + " has no XKB"
                                           : std::string("cannot open the X display ") + name;
    return nullptr;
  }
  // Owned from here on, so the early return below closes the connection.
  DisplayPtr opened(display);
  XSetErrorHandler(KeepGoing);
  int event_base = 0, error_base = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    problem = std::string("the X server ") + name + " has no XTEST extension";
    return nullptr;
  }
  return opened;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  // Flushes out errors of earlier requests before the trap counts them as its own.
  XSync(display_, False);
  // Only the outermost trap resets the code, so a nested one can report an error caught before it
  // began.
  if (trap_depth++ == 0) trapped_error = 0;
}

ErrorTrap::~ErrorTrap() { --trap_depth; }

int ErrorTrap::Finish() {
  XSync(display_, False);
  return trapped_error;
}

}  // namespace wedge
