#pragma once
// A connection to the X server for the wedge's X11 parts, and the server's errors caught
// instead of ending the program (Xlib's own handler exits).

#include <memory>
#include <string>

#include <X11/Xlib.h>

namespace wedge {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// $DISPLAY opened, with XTest and XKB checked; nothing, with Problem set, when it cannot be.
DisplayPtr OpenDisplay(std::string& problem);

// The error codes of the requests made while it lives: Finish waits for the server's answer
// to them and gives the first (0: none).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  int Finish();

 private:
  Display* display_;
};

}  // namespace wedge
