// Global hotkeys on X11: the key grabbed on the root window with every combination of the
// lock keys (Caps Lock, Num Lock, Scroll Lock), so that it works whichever are on; a key
// another program holds is BadAccess, reported as taken. Presses are read from the
// connection's socket on the program's event loop.
#include <map>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "wedge/hotkeys.h"
#include "wedge/x11_display.h"

namespace wedge {
namespace {

class X11Hotkeys : public Hotkeys {
 public:
  X11Hotkeys(asio::io_context& io, DisplayPtr display, Pressed pressed)
      : display_(std::move(display)),
        socket_(io, ConnectionNumber(display_.get())),
        pressed_(std::move(pressed)) {
    Wait();
  }
  ~X11Hotkeys() override {
    // The descriptor is the display's: closed by XCloseDisplay alone.
    socket_.release();
  }

  std::string Grab(const std::string& key) override {
    Display* display = display_.get();
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) return "hotkey " + key + ": no such key name (F9, Pause, Scroll_Lock, ...)";
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return "hotkey " + key + ": the keyboard's layout has no such key";
    const Window root = DefaultRootWindow(display);
    std::vector<unsigned> masks = {0};
    for (unsigned lock : {static_cast<unsigned>(LockMask), XkbKeysymToModifiers(display, XK_Num_Lock),
                          XkbKeysymToModifiers(display, XK_Scroll_Lock)}) {
      if (!lock) continue;
      const std::size_t count = masks.size();
      for (std::size_t i = 0; i < count; ++i)
        if (!(masks[i] & lock)) masks.push_back(masks[i] | lock);
    }
    ErrorTrap trap(display);
    for (unsigned mask : masks) XGrabKey(display, code, mask, root, False, GrabModeAsync, GrabModeAsync);
    const int error = trap.Finish();
    if (error != 0) {
      for (unsigned mask : masks) XUngrabKey(display, code, mask, root);
      XSync(display, False);
      return error == BadAccess ? key + " is taken by another program"
                                : key + " cannot be grabbed (X error " + std::to_string(error) + ")";
    }
    keys_[code] = key;
    Drain();
    return {};
  }

 private:
  void Wait() {
    XFlush(display_.get());
    socket_.async_wait(asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code error) {
      if (error) return;
      Drain();
      Wait();
    });
  }

  void Drain() {
    Display* display = display_.get();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress) continue;
      if (auto key = keys_.find(static_cast<KeyCode>(event.xkey.keycode)); key != keys_.end())
        pressed_(key->second);
    }
  }

  DisplayPtr display_;
  asio::posix::stream_descriptor socket_;
  Pressed pressed_;
  std::map<KeyCode, std::string> keys_;
};

}  // namespace

std::unique_ptr<Hotkeys> MakeHotkeys(asio::io_context& io, Hotkeys::Pressed pressed,
                                     std::string& problem) {
  DisplayPtr display = OpenDisplay(problem);
  if (!display) return nullptr;
  return std::make_unique<X11Hotkeys>(io, std::move(display), std::move(pressed));
}

}  // namespace wedge
