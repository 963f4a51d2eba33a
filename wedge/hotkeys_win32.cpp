// Global hotkeys on Windows: RegisterHotKey with MOD_NOREPEAT (a key held down is one
// press), on a thread of its own that does nothing but wait for WM_HOTKEY, so that a press
// is seen however busy the program's loop is; each press is handed to that loop. A key
// another program has registered is reported as taken.
// Asio first: it brings winsock2.h, which must come before windows.h.
#include "wedge/hotkeys.h"

#include <windows.h>

#include <future>
#include <map>
#include <mutex>
#include <vector>
#include <thread>

#include "hub/win32_text.h"
#include "wedge/win32_keys.h"

namespace wedge {
namespace {

// Posted to the hotkeys' thread: register the hotkey of the Grab in lParam.
constexpr UINT kGrab = WM_APP + 1;

struct Grab {
  UINT key = 0;
  int id = 0;
  std::promise<DWORD> result;  // 0, or RegisterHotKey's error
};

class Win32Hotkeys : public Hotkeys {
 public:
  Win32Hotkeys(asio::io_context& io, Pressed pressed) : io_(io), pressed_(std::move(pressed)) {
    std::promise<DWORD> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { Loop(started); });
    thread_id_ = ready.get();
  }

  ~Win32Hotkeys() override {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  std::string Grab(const std::string& key) override {
    const UINT code = VirtualKeyOf(key);
    if (!code) return "hotkey " + key + ": no such key name (F1 to F24, Pause, Scroll_Lock, ...)";
    struct Grab grab;
    grab.key = code;
    auto result = grab.result.get_future();
    {
      // Known before it is registered: a press may come at once.
      std::lock_guard lock(mutex_);
      grab.id = ++last_id_;
      keys_[grab.id] = key;
    }
    DWORD error = 0;
    if (!PostThreadMessageW(thread_id_, kGrab, 0, reinterpret_cast<LPARAM>(&grab)))
      error = GetLastError();
    else
      error = result.get();
    if (!error) return {};
    {
      std::lock_guard lock(mutex_);
      keys_.erase(grab.id);
    }
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) return key + " is taken by another program";
    return key + " cannot be registered (" + hub::SystemMessage(error) + ")";
  }

 private:
  void Loop(std::promise<DWORD>& started) {
    MSG message;
    // The thread's message queue, made before anything is posted to it.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    started.set_value(GetCurrentThreadId());
    std::vector<int> registered;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.message == kGrab) {
        auto* grab = reinterpret_cast<struct Grab*>(message.lParam);
        if (RegisterHotKey(nullptr, grab->id, MOD_NOREPEAT, grab->key)) {
          registered.push_back(grab->id);
          grab->result.set_value(0);
        } else {
          const DWORD error = GetLastError();
          grab->result.set_value(error ? error : ERROR_HOTKEY_ALREADY_REGISTERED);
        }
      } else if (message.message == WM_HOTKEY) {
        std::string key;
        {
          std::lock_guard lock(mutex_);
          if (auto found = keys_.find(static_cast<int>(message.wParam)); found != keys_.end())
            key = found->second;
        }
        if (!key.empty()) asio::post(io_, [this, key] { pressed_(key); });
      }
    }
    for (int id : registered) UnregisterHotKey(nullptr, id);
  }

  asio::io_context& io_;
  Pressed pressed_;
  std::mutex mutex_;
  std::map<int, std::string> keys_;  // by the hotkey's id
  int last_id_ = 0;
  std::thread thread_;
  DWORD thread_id_ = 0;
};

}  // namespace

std::unique_ptr<Hotkeys> MakeHotkeys(asio::io_context& io, Hotkeys::Pressed pressed,
                                     std::string&) {
  return std::make_unique<Win32Hotkeys>(io, std::move(pressed));
}

}  // namespace wedge
