// Typing on X11 through XTest, as the user's own keyboard would: each character found in
// the keymap (its keycode, group and the Shift and AltGr it needs, with the lock keys as
// they are), the group switched to and back where the character is in another one; a
// character no group has is put on a spare keycode for the while, and Tab and Enter are
// their keys.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "wedge/typer.h"
#include "wedge/x11_display.h"

namespace wedge {
namespace {

using Clock = std::chrono::steady_clock;

// UTF-8 into code points; a byte that starts no character stands for itself.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
                                 : (byte >> 3) == 0x1E ? 4 : 1;
    if (i + length > text.size()) length = 1;
    char32_t point = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) point = (point << 6) | (text[i + k] & 0x3F);
    points.push_back(point);
    i += length;
  }
  return points;
}

// The keysym X names a character by: Latin-1 as itself, the rest as 0x01000000 + code point.
KeySym KeysymOf(char32_t point) {
  if ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF)) return point;
  return 0x01000000 + point;
}

struct Stroke {
  KeyCode code = 0;
  int group = 0;
  unsigned mods = 0;  // Shift and the third level's modifier, pressed around the key
};

std::string KeyName(Display* display, KeyCode code) {
  const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
  const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
  return name ? name : "key " + std::to_string(code);
}

std::string Hex(char32_t point) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(point));
  return text;
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class X11Typer : public Typer {
 public:
  X11Typer(DisplayPtr display, TyperOptions options)
      : display_(std::move(display)), options_(std::move(options)) {}
  ~X11Typer() override { RestoreKeymap(); }

  TypeResult Type(const KeyActions& actions) override {
    Display* display = display_.get();
    if (auto held = WaitForRelease()) return {false, *held + " is held"};
    if (!options_.window.empty()) {
      const std::string focused = FocusedWindow();
      if (Lower(focused).find(Lower(options_.window)) == std::string::npos)
        return {false, "the focused window (" + focused + ") does not match \"" +
                           options_.window + "\""};
    }
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const int group = state.locked_group;
    const unsigned locks = state.locked_mods;
    // The plan first, so that nothing is typed when a character cannot be.
    std::vector<Stroke> strokes;
    std::string problem;
    if (!Plan(actions, locks, group, strokes, problem)) return {false, problem};
    int current = group;
    for (const auto& stroke : strokes) {
      if (stroke.group != current) {
        XkbLockGroup(display, XkbUseCoreKbd, stroke.group);
        current = stroke.group;
      }
      Press(stroke);
    }
    if (current != group) XkbLockGroup(display, XkbUseCoreKbd, group);
    XSync(display, False);
    return {true, {}};
  }

  void RestoreKeymap() override {
    if (remapped_.empty()) return;
    for (const auto& [point, code] : remapped_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_.get(), code, 1, &none, 1);
    }
    remapped_.clear();
    XSync(display_.get(), False);
  }

 private:
  // Every key released within a second; else the name of one still held.
  std::optional<std::string> WaitForRelease() {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    bool told = false;
    for (;;) {
      char keys[32];
      XQueryKeymap(display_.get(), keys);
      int held = -1;
      for (int code = 0; code < 256 && held < 0; ++code)
        if (keys[code / 8] & (1 << (code % 8))) held = code;
      if (held < 0) return std::nullopt;
      const std::string name = KeyName(display_.get(), static_cast<KeyCode>(held));
      if (Clock::now() >= deadline) return name;
      if (!told && options_.notice) options_.notice("waiting for " + name + " to be released");
      told = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // "title (class)" of the window with the focus, or of the top-level window holding it.
  std::string FocusedWindow() {
    Display* display = display_.get();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot) {
      Window root = 0, child = 0;
      int x, y, wx, wy;
      unsigned mask;
      XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
      focus = child;
    }
    for (Window window = focus; window && window != DefaultRootWindow(display);) {
      XClassHint hint{};
      ErrorTrap trap(display);
      const bool has_class = XGetClassHint(display, window, &hint) != 0;
      if (has_class) {
        std::string title;
        const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format,
                               &count, &after, &data) == Success && data) {
          title.assign(reinterpret_cast<char*>(data), count);
          XFree(data);
        } else if (char* name = nullptr; XFetchName(display, window, &name) && name) {
          title = name;
          XFree(name);
        }
        std::string text = title + " (" + (hint.res_name ? hint.res_name : "") + ", " +
                           (hint.res_class ? hint.res_class : "") + ")";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        trap.Finish();
        return text;
      }
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      trap.Finish();
      window = parent;
    }
    return "no window";
  }

  // The keys for every action, with spare keycodes taken for characters no group has.
  bool Plan(const KeyActions& actions, unsigned locks, int group, std::vector<Stroke>& strokes,
            std::string& problem) {
    Display* display = display_.get();
    std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> xkb(
        XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd),
        [](XkbDescPtr map) { XkbFreeKeyboard(map, 0, True); });
    if (!xkb) {
      problem = "the X server gave no keymap";
      return false;
    }
    for (const auto& action : actions) {
      if (action.type != KeyAction::Type::text) {
        const KeySym sym = action.type == KeyAction::Type::tab ? XK_Tab : XK_Return;
        auto stroke = Find(xkb.get(), sym, locks, group);
        if (!stroke) {
          problem = std::string("the keymap has no ") + XKeysymToString(sym) + " key";
          return false;
        }
        strokes.push_back(*stroke);
        continue;
      }
      for (char32_t point : CodePoints(action.text)) {
        const KeySym sym = KeysymOf(point);
        auto stroke = Find(xkb.get(), sym, locks, group);
        if (!stroke) {
          if (!Remap(xkb, point, sym)) {
            problem = "no spare key for a character the layout lacks";
            return false;
          }
          stroke = Find(xkb.get(), sym, locks, group);
        }
        if (!stroke) {
          problem = "a character the layout lacks could not be put on a spare key";
          return false;
        }
        strokes.push_back(*stroke);
      }
    }
    return true;
  }

  // The key, group and modifiers that make Sym with the lock keys as they are: the group
  // in use first, the fewest modifiers first.
  std::optional<Stroke> Find(XkbDescPtr xkb, KeySym sym, unsigned locks, int group) {
    Display* display = display_.get();
    const unsigned shift = ShiftMask;
    const unsigned third = XkbKeysymToModifiers(display, XK_ISO_Level3_Shift);
    const unsigned extras[] = {0, shift, third, shift | third};
    int groups = 1;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code)
      groups = std::max<int>(groups, XkbKeyNumGroups(xkb, code));
    for (int offset = 0; offset < groups; ++offset) {
      const int g = (group + offset) % groups;
      for (unsigned extra : extras) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
          if (XkbKeyNumGroups(xkb, code) == 0) continue;  // fewer groups: wrapped, as the server does
          unsigned consumed = 0;
          KeySym made = NoSymbol;
          const unsigned state = XkbBuildCoreState((locks & ~(shift | third)) | extra, g);
          if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), state, &consumed, &made) &&
              made == sym)
            return Stroke{static_cast<KeyCode>(code), g, extra};
        }
      }
    }
    return std::nullopt;
  }

  // Puts Sym on a keycode that has no symbols (kept until RestoreKeymap), and reads the
  // keymap again.
  bool Remap(std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)>& xkb, char32_t point, KeySym sym) {
    Display* display = display_.get();
    int spare = 0;
    for (int code = xkb->max_key_code; code > xkb->min_key_code && !spare; --code) {
      bool taken = XkbKeyNumGroups(xkb.get(), code) != 0;
      for (const auto& [other, used] : remapped_) taken = taken || used == code;
      if (!taken) spare = code;
    }
    if (!spare) return false;
    if (options_.notice) {
      const char* name = XKeysymToString(sym);
      options_.notice(std::string("U+") + Hex(point) + " (" + (name ? name : "?") +
                      ") is on no key of the layout: typed from a spare key");
    }
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display, spare, 2, syms, 1);
    remapped_[point] = static_cast<KeyCode>(spare);
    XSync(display, False);
    xkb.reset(XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd));
    return xkb != nullptr;
  }

  void Press(const Stroke& stroke) {
    Display* display = display_.get();
    std::vector<KeyCode> modifiers;
    if (stroke.mods & ShiftMask) modifiers.push_back(XKeysymToKeycode(display, XK_Shift_L));
    if (stroke.mods & ~ShiftMask)
      modifiers.push_back(XKeysymToKeycode(display, XK_ISO_Level3_Shift));
    for (KeyCode code : modifiers) XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
      XTestFakeKeyEvent(display, *it, False, CurrentTime);
    if (options_.key_delay_ms > 0) {
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.key_delay_ms));
    } else {
      XFlush(display);
    }
  }

  DisplayPtr display_;
  TyperOptions options_;
  std::map<char32_t, KeyCode> remapped_;  // characters put on spare keycodes
};

}  // namespace

std::unique_ptr<Typer> MakeTyper(const TyperOptions& options, std::string& problem) {
  DisplayPtr display = OpenDisplay(problem);
  if (!display) return nullptr;
  return std::make_unique<X11Typer>(std::move(display), options);
}

}  // namespace wedge
