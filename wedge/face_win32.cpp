// The wedge on the Windows desktop: an icon in the notification area whose tooltip shows
// the state (connected, paused, the last value typed) and whose menu (right or left click)
// has Type now, Pause, the scale, Open settings and Quit. Where no notification area takes
// the icon, a small window with the same. The icon comes back when Explorer restarts.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "hub/win32_text.h"
#include "wedge/face.h"
#include "wedge/settings.h"

namespace wedge {
namespace {

constexpr UINT kNotify = WM_APP + 1;  // from the icon
constexpr UINT kShow = WM_APP + 2;    // Show: a new state to show
constexpr UINT kQuit = WM_APP + 3;    // Quit

enum Command : UINT {
  kTypeNow = 100,
  kPause,
  kOpenSettings,
  kQuitCommand,
  kStatusText,
  kScaleBox,
  kFirstScale = 1000,  // the menu's scales, in the order of FaceStatus::scales
};

constexpr wchar_t kClass[] = L"indicator-wedge";

std::string StateLine(const FaceStatus& status) {
  std::string line = status.paused ? "paused" : status.connected ? "connected" : "not connected";
  if (!status.last_typed.empty()) line += ", last typed " + status.last_typed;
  return line;
}

// A scale's pan over a stand in the state's colour, as the Linux icon: green connected,
// amber paused, grey waiting for a connection. Drawn at Size pixels.
HICON StateIcon(COLORREF colour, int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour_bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour_bitmap) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, colour_bitmap);
  // The shapes on a 64-unit square.
  auto box = [size](int left, int top, int width, int height) {
    return RECT{left * size / 64, top * size / 64, (left + width) * size / 64, (top + height) * size / 64};
  };
  HBRUSH brush = CreateSolidBrush(colour);
  for (const RECT& part : {box(6, 14, 52, 8), box(28, 22, 8, 22), box(10, 44, 44, 14)})
    FillRect(dc, &part, brush);
  DeleteObject(brush);
  const RECT display = box(18, 48, 28, 6);
  FillRect(dc, &display, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  GdiFlush();
  // GDI leaves the alpha at 0: what was drawn is opaque, the rest transparent.
  auto* pixel = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < size * size; ++i)
    if (pixel[i]) pixel[i] |= 0xFF000000u;
  SelectObject(dc, previous);
  DeleteDC(dc);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO parts{TRUE, 0, 0, mask, colour_bitmap};
  HICON icon = CreateIconIndirect(&parts);
  DeleteObject(mask);
  DeleteObject(colour_bitmap);
  return icon;
}

class Win32Face : public Face {
 public:
  explicit Win32Face(FaceActions actions) : actions_(std::move(actions)) {}

  ~Win32Face() override {
    if (window_) DestroyWindow(window_);
    for (HICON icon : {connected_icon_, paused_icon_, waiting_icon_})
      if (icon) DestroyIcon(icon);
  }

  bool Create(std::string& problem) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &Win32Face::Procedure;
    type.hInstance = instance;
    type.hIcon = Icon();
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = kClass;
    if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      problem = "the window class cannot be registered (" + hub::SystemMessage(GetLastError()) + ")";
      return false;
    }
    // A top-level window, hidden while the icon serves: it alone hears "TaskbarCreated".
    window_ = CreateWindowExW(0, kClass, L"indicator-wedge",
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                              CW_USEDEFAULT, CW_USEDEFAULT, 360, 190, nullptr, nullptr, instance, this);
    if (!window_) {
      problem = "no window can be made (" + hub::SystemMessage(GetLastError()) + ")";
      return false;
    }
    handle_ = window_;
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    const int size = GetSystemMetrics(SM_CXSMICON);
    connected_icon_ = StateIcon(RGB(0x1e, 0x8e, 0x3e), size);
    paused_icon_ = StateIcon(RGB(0xd9, 0x8e, 0x04), size);
    waiting_icon_ = StateIcon(RGB(0x80, 0x80, 0x80), size);
    if (!AddIcon()) MakeSmallWindow();
    // The window the user worked in last: "Type now" types there, not into the menu's.
    hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                            &Win32Face::ForegroundChanged, 0, 0, WINEVENT_OUTOFCONTEXT);
    current_ = this;
    Remember(GetForegroundWindow());
    return true;
  }

  void Show(const FaceStatus& status) override {
    {
      std::lock_guard lock(mutex_);
      pending_ = status;
    }
    PostMessageW(handle_, kShow, 0, 0);
  }

  void Run() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (small_ && IsDialogMessageW(window_, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (hook_) UnhookWinEvent(hook_);
    hook_ = nullptr;
    current_ = nullptr;
  }

  // A window gone already takes no message, and none is needed.
  void Quit() override { PostMessageW(handle_, kQuit, 0, 0); }

 private:
  static HICON Icon() {
    // The program's own icon when it has one (resource 1), else Windows' for a program.
    if (HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1))) return own;
    return LoadIconW(nullptr, IDI_APPLICATION);
  }

  NOTIFYICONDATAW IconData(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = 1;
    data.uFlags = flags;
    data.uCallbackMessage = kNotify;
    HICON state = status_.paused ? paused_icon_ : status_.connected ? connected_icon_ : waiting_icon_;
    data.hIcon = state ? state : Icon();
    const std::wstring tip = hub::Widen("indicator-wedge: " + StateLine(status_));
    const std::size_t room = std::size(data.szTip) - 1;
    std::copy_n(tip.begin(), std::min(tip.size(), room), data.szTip);
    return data;
  }

  bool AddIcon() {
    NOTIFYICONDATAW data = IconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  }

  // The small window: the state above, the actions below, the scale chosen in a list.
  void MakeSmallWindow() {
    small_ = true;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    auto control = [&](const wchar_t* type, const wchar_t* text, DWORD style, int x, int y,
                       int width, int height, UINT id) {
      HWND made = CreateWindowExW(0, type, text, WS_CHILD | WS_VISIBLE | style, x, y, width,
                                  height, window_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                  instance, nullptr);
      SendMessageW(made, WM_SETFONT, font, TRUE);
      return made;
    };
    status_text_ = control(L"STATIC", L"", SS_LEFT, 10, 10, 330, 36, kStatusText);
    control(L"BUTTON", L"&Type now", WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 52, 100, 26, kTypeNow);
    pause_box_ = control(L"BUTTON", L"&Pause", WS_TABSTOP | BS_AUTOCHECKBOX, 120, 52, 90, 26, kPause);
    scale_box_ = control(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 220, 54, 120,
                         200, kScaleBox);
    control(L"BUTTON", L"&Open settings", WS_TABSTOP, 10, 90, 120, 26, kOpenSettings);
    control(L"BUTTON", L"&Quit", WS_TABSTOP, 240, 90, 100, 26, kQuitCommand);
    Refresh();
    ShowWindow(window_, SW_SHOWNOACTIVATE);
  }

  void Refresh() {
    if (small_) {
      SetWindowTextW(status_text_, hub::Widen(StateLine(status_) + "\n" + status_.notice).c_str());
      SendMessageW(pause_box_, BM_SETCHECK, status_.paused ? BST_CHECKED : BST_UNCHECKED, 0);
      SendMessageW(scale_box_, CB_RESETCONTENT, 0, 0);
      for (const auto& scale : status_.scales)
        SendMessageW(scale_box_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(hub::Widen(scale).c_str()));
      const auto chosen = std::find(status_.scales.begin(), status_.scales.end(), status_.scale);
      SendMessageW(scale_box_, CB_SETCURSEL,
                   chosen == status_.scales.end() ? static_cast<WPARAM>(-1)
                                                  : static_cast<WPARAM>(chosen - status_.scales.begin()),
                   0);
    } else {
      NOTIFYICONDATAW data = IconData(NIF_TIP | NIF_ICON);
      // A weight not typed is told at once, in a balloon: the user pressed for it.
      if (status_.notice != told_ && status_.notice.find("not typed") != std::string::npos) {
        data.uFlags |= NIF_INFO;
        data.dwInfoFlags = NIIF_WARNING;
        const std::wstring title = L"indicator-wedge";
        const std::wstring text = hub::Widen(status_.notice);
        std::copy_n(title.begin(), std::min(title.size(), std::size(data.szInfoTitle) - 1), data.szInfoTitle);
        std::copy_n(text.begin(), std::min(text.size(), std::size(data.szInfo) - 1), data.szInfo);
      }
      told_ = status_.notice;
      Shell_NotifyIconW(NIM_MODIFY, &data);
    }
  }

  void ShowMenu() {
    HMENU menu = CreatePopupMenu();
    HMENU scales = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | MF_DISABLED, 0, hub::Widen(StateLine(status_)).c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kTypeNow, L"&Type now");
    AppendMenuW(menu, MF_STRING | (status_.paused ? MF_CHECKED : 0), kPause, L"&Pause");
    for (std::size_t i = 0; i < status_.scales.size(); ++i)
      AppendMenuW(scales, MF_STRING, kFirstScale + i, hub::Widen(status_.scales[i]).c_str());
    const auto chosen = std::find(status_.scales.begin(), status_.scales.end(), status_.scale);
    if (chosen != status_.scales.end()) {
      const UINT item = kFirstScale + static_cast<UINT>(chosen - status_.scales.begin());
      CheckMenuRadioItem(scales, kFirstScale, kFirstScale + static_cast<UINT>(status_.scales.size()) - 1,
                         item, MF_BYCOMMAND);
    }
    AppendMenuW(menu, MF_POPUP | (status_.scales.empty() ? MF_GRAYED : 0),
                reinterpret_cast<UINT_PTR>(scales), L"&Scale");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kOpenSettings, L"&Open settings");
    AppendMenuW(menu, MF_STRING, kQuitCommand, L"&Quit");
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its window is in front.
    SetForegroundWindow(window_);
    const UINT command = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);  // and the submenu with it
    if (command) Act(command);
  }

  void Act(UINT command) {
    switch (command) {
      case kTypeNow:
        // Into the window the user was in before the menu came to the front, once it is
        // in front again (Windows may take a moment).
        if (last_window_ && IsWindow(last_window_) && SetForegroundWindow(last_window_))
          for (int wait = 0; wait < 50 && GetForegroundWindow() != last_window_; ++wait) Sleep(10);
        if (actions_.type_now) actions_.type_now();
        break;
      case kPause:
        if (actions_.pause) actions_.pause(!status_.paused);
        break;
      case kOpenSettings:
        if (actions_.open_settings) actions_.open_settings();
        break;
      case kQuitCommand:
        if (actions_.quit) actions_.quit();
        DestroyWindow(window_);
        break;
      default:
        if (command >= kFirstScale && command - kFirstScale < status_.scales.size() &&
            actions_.choose_scale)
          actions_.choose_scale(status_.scales[command - kFirstScale]);
    }
  }

  void Remember(HWND window) {
    if (!window || window == window_) return;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return;
    wchar_t name[64] = L"";
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    // The taskbar and its overflow of icons, where the menu is opened from.
    if (std::wstring(name) == L"Shell_TrayWnd" || std::wstring(name) == L"NotifyIconOverflowWindow")
      return;
    last_window_ = window;
  }

  static void CALLBACK ForegroundChanged(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
    if (current_) current_->Remember(window);
  }

  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case kNotify:
        switch (LOWORD(lparam)) {
          case WM_RBUTTONUP:
          case WM_LBUTTONUP:
          case WM_CONTEXTMENU:
            ShowMenu();
        }
        return 0;
      case kShow: {
        std::lock_guard lock(mutex_);
        status_ = pending_;
      }
        Refresh();
        return 0;
      case kQuit:
        DestroyWindow(window_);
        return 0;
      case WM_COMMAND:
        if (LOWORD(wparam) == kScaleBox) {
          if (HIWORD(wparam) == CBN_SELCHANGE) {
            const auto index = SendMessageW(scale_box_, CB_GETCURSEL, 0, 0);
            if (index >= 0 && static_cast<std::size_t>(index) < status_.scales.size())
              Act(kFirstScale + static_cast<UINT>(index));
          }
        } else if (LOWORD(wparam) == kPause) {
          // The box has checked itself: the wedge's state decides what it shows next.
          if (actions_.pause)
            actions_.pause(SendMessageW(pause_box_, BM_GETCHECK, 0, 0) == BST_CHECKED);
        } else {
          Act(LOWORD(wparam));
        }
        return 0;
      case WM_CLOSE:
        // The small window's close box ends the program, as Quit does.
        Act(kQuitCommand);
        return 0;
      case WM_DESTROY:
        if (!small_) {
          NOTIFYICONDATAW data = IconData(0);
          Shell_NotifyIconW(NIM_DELETE, &data);
        }
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    if (message == taskbar_created_ && taskbar_created_ && !small_) {
      AddIcon();  // Explorer started again: its notification area is new and empty
      return 0;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Face*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Face*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->window_) return DefWindowProcW(window, message, wparam, lparam);
    return self->Handle(message, wparam, lparam);
  }

  static inline Win32Face* current_ = nullptr;  // for the foreground hook, which has no context

  FaceActions actions_;
  HWND window_ = nullptr;  // until it is destroyed
  std::atomic<HWND> handle_ = nullptr;  // for other threads' messages, kept
  UINT taskbar_created_ = 0;
  HWINEVENTHOOK hook_ = nullptr;
  HICON connected_icon_ = nullptr, paused_icon_ = nullptr, waiting_icon_ = nullptr;
  HWND last_window_ = nullptr;
  bool small_ = false;
  std::string told_;  // the last notice the icon has seen
  HWND status_text_ = nullptr, pause_box_ = nullptr, scale_box_ = nullptr;
  std::mutex mutex_;
  FaceStatus pending_;  // from Show, under the mutex
  FaceStatus status_;   // shown, on the face's thread
};

}  // namespace

bool OpenSettingsFile(const std::string& path, std::string& why) {
  if (!WriteStarterSettings(path, why)) return false;
  const std::wstring file = hub::Widen(path);
  // The program the user chose for .toml files; Notepad where there is none.
  auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened > 32) return true;
  const std::wstring quoted = L"\"" + file + L"\"";
  opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", L"notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL));
  if (opened > 32) return true;
  why = "neither its program nor Notepad could be started (" + std::to_string(opened) + ")";
  return false;
}

std::unique_ptr<Face> MakeFace(FaceActions actions, std::string& problem) {
  auto face = std::make_unique<Win32Face>(std::move(actions));
  if (!face->Create(problem)) return nullptr;
  return face;
}

}  // namespace wedge
