// Typing on Windows through SendInput: the characters as Unicode key events
// (KEYEVENTF_UNICODE), which no keyboard layout, AltGr or dead key changes, and Tab and
// Enter as their virtual keys; all of them in one call, so that the user's own keys cannot
// come between, unless a delay between keys is asked for. What Windows takes is counted.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "hub/win32_text.h"
#include "wedge/typer.h"
#include "wedge/win32_keys.h"

namespace wedge {
namespace {

using Clock = std::chrono::steady_clock;

INPUT KeyEvent(WORD key, WORD scan, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  return input;
}

// The events of one key: down and up.
using Stroke = std::vector<INPUT>;

Stroke VirtualKey(WORD key) {
  const WORD scan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  return {KeyEvent(key, scan, 0), KeyEvent(key, scan, KEYEVENTF_KEYUP)};
}

// One UTF-16 unit as a character of its own; a character beyond the first plane is two.
Stroke Unit(wchar_t unit) {
  return {KeyEvent(0, unit, KEYEVENTF_UNICODE),
          KeyEvent(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)};
}

std::vector<Stroke> Strokes(const KeyActions& actions) {
  std::vector<Stroke> strokes;
  for (const auto& action : actions) {
    if (action.type == KeyAction::Type::tab) {
      strokes.push_back(VirtualKey(VK_TAB));
    } else if (action.type == KeyAction::Type::enter) {
      strokes.push_back(VirtualKey(VK_RETURN));
    } else {
      for (wchar_t unit : hub::Widen(action.text)) strokes.push_back(Unit(unit));
    }
  }
  return strokes;
}

std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The integrity level of a process's token (SECURITY_MANDATORY_MEDIUM_RID for a user's
// programs, _HIGH_ for those run as administrator); nothing when it cannot be read, with
// Denied set when that is because the token is closed to us (as an elevated program's is
// to a user's).
std::optional<DWORD> IntegrityOf(HANDLE process, bool* denied = nullptr) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    if (denied) *denied = GetLastError() == ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  std::optional<DWORD> level;
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    const PSID sid = label->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count > 0) level = *GetSidSubAuthority(sid, count - 1);
  }
  CloseHandle(token);
  return level;
}

class Win32Typer : public Typer {
 public:
  explicit Win32Typer(TyperOptions options)
      : options_(std::move(options)), own_level_(IntegrityOf(GetCurrentProcess())) {}

  TypeResult Type(const KeyActions& actions) override {
    if (auto held = WaitForRelease()) return {false, *held + " is held"};
    const HWND window = GetForegroundWindow();
    if (!window) return {false, "no window has the keyboard's focus"};
    if (!options_.window.empty()) {
      const std::wstring described = Describe(window);
      if (Lower(described).find(Lower(hub::Widen(options_.window))) == std::wstring::npos)
        return {false, "the focused window (" + hub::Narrow(described) + ") does not match \"" +
                           options_.window + "\""};
    }
    if (RunsAbove(window))
      return {false, "the window in front (" + hub::Narrow(Describe(window)) +
                         ") runs as administrator, and Windows drops the keys other programs "
                         "type into it: run indicator-wedge as administrator too, or type into "
                         "another window"};
    const std::vector<Stroke> strokes = Strokes(actions);
    if (options_.key_delay_ms <= 0) {
      std::vector<INPUT> all;
      for (const auto& stroke : strokes) all.insert(all.end(), stroke.begin(), stroke.end());
      return Send(all, all.size());
    }
    std::size_t sent = 0, total = 0;
    for (const auto& stroke : strokes) total += stroke.size();
    for (const auto& stroke : strokes) {
      if (sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.key_delay_ms));
      std::vector<INPUT> events = stroke;
      if (auto result = Send(events, total, sent); !result.typed) return result;
      sent += stroke.size();
    }
    return {true, {}};
  }

  // Windows types every character as itself: no key is ever remapped.
  void RestoreKeymap() override {}

 private:
  // Events sent in one call; Before: how many of Total went before them.
  TypeResult Send(std::vector<INPUT>& events, std::size_t total, std::size_t before = 0) {
    const UINT taken = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    if (taken == events.size()) return {true, {}};
    const DWORD error = GetLastError();
    return {false, "Windows took " + std::to_string(before + taken) + " of " +
                       std::to_string(total) + " key events (" +
                       (error ? hub::SystemMessage(error) : std::string("another program's input came first")) +
                       ")"};
  }

  // Every key released within a second; else the name of one still held.
  std::optional<std::string> WaitForRelease() {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    bool told = false;
    for (;;) {
      const int held = HeldKey();
      if (held == 0) return std::nullopt;
      const std::string name = VirtualKeyName(static_cast<unsigned>(held));
      if (Clock::now() >= deadline) return name;
      if (!told && options_.notice) options_.notice("waiting for " + name + " to be released");
      told = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // A key of the keyboard held down now (the left or right modifier rather than either);
  // 0 when none is. The mouse's buttons are no keys.
  static int HeldKey() {
    int either = 0;
    for (int key = 0x08; key <= 0xFE; ++key) {
      if (key == VK_PACKET) continue;  // a character typed by a program, not a key
      if (!(GetAsyncKeyState(key) & 0x8000)) continue;
      if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) {
        either = key;
        continue;
      }
      return key;
    }
    return either;
  }

  // "title (class)".
  static std::wstring Describe(HWND window) {
    wchar_t title[512] = L"", name[256] = L"";
    GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return std::wstring(title) + L" (" + name + L")";
  }

  // Whether Window's program runs at a higher integrity level than ours (elevated, as
  // administrator): Windows then drops our keys without a word.
  bool RunsAbove(HWND window) const {
    if (!own_level_) return false;
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    if (!id || id == GetCurrentProcessId()) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return false;
    bool denied = false;
    const std::optional<DWORD> level = IntegrityOf(process, &denied);
    CloseHandle(process);
    // A user's program may not read an elevated program's token at all: that is the sign.
    if (!level) return denied && *own_level_ < SECURITY_MANDATORY_HIGH_RID;
    return *level > *own_level_;
  }

  TyperOptions options_;
  std::optional<DWORD> own_level_;
};

}  // namespace

std::unique_ptr<Typer> MakeTyper(const TyperOptions& options, std::string&) {
  return std::make_unique<Win32Typer>(options);
}

}  // namespace wedge
