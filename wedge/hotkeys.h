#pragma once
// Global hotkeys: a key pressed anywhere on the desktop, whatever window has the focus and
// whichever lock keys are on. The platform's (hotkeys_x11.cpp) delivers presses on the
// program's event loop.

#include <functional>
#include <memory>
#include <string>

#include "hub/asio.h"

namespace wedge {

class Hotkeys {
 public:
  using Pressed = std::function<void(const std::string& key)>;
  virtual ~Hotkeys() = default;
  // Takes the key (its name: "F9", "Pause"); empty when taken, else why not ("F9 is taken
  // by another program").
  virtual std::string Grab(const std::string& key) = 0;
};

// Nothing, with Problem set, where there are no hotkeys to have (no display).
std::unique_ptr<Hotkeys> MakeHotkeys(asio::io_context& io, Hotkeys::Pressed pressed,
                                     std::string& problem);

}  // namespace wedge
