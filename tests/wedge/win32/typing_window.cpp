/*
 * Runs a real window on a thread of its own and records the characters and the Tab and Enter
 * presses its first edit field receives, so a test can send input and compare. The window thread
 * creates the controls, publishes their handles under mutex_, then pumps messages; the field's
 * subclass procedure appends to keys_ and signals changed_, on which the test's calls wait. Ready
 * has to succeed before the sending functions at the end are used, because SendInput reaches
 * whichever window is in front.
 */
#include "typing_window.h"

#include <commctrl.h>

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  // Back in front: the field has the focus again, as in any form.
  if (message == WM_ACTIVATE && LOWORD(wparam) != WA_INACTIVE) {
    // The user data is null until Loop stores the field. Returning here skips DefWindowProcW,
    // which would give the focus to the top-level window instead.
    if (HWND field = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      SetFocus(field);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

INPUT KeyInput(WORD key, WORD scan, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  return input;
}

}  // namespace

TypingWindow::TypingWindow() {
  thread_ = std::thread([this] { Loop(); });
}

TypingWindow::~TypingWindow() {
  {
    std::unique_lock lock(mutex_);
    // A short test can get here before Loop has stored its thread id, and without one the quit
    // message could not be addressed and join would wait forever.
    changed_.wait(lock, [&] { return thread_id_ != 0; });
  }
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

void TypingWindow::Loop() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW type{};
  type.lpfnWndProc = Procedure;
  type.hInstance = instance;
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = L"TypingTarget";
  RegisterClassW(&type);
  MSG message;
  // Makes the thread's message queue exist before the id is published; PostThreadMessageW fails
  // without one.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  HWND window = CreateWindowExW(0, L"TypingTarget", L"Typing target", WS_OVERLAPPEDWINDOW, 0, 0,
                                320, 120, nullptr, nullptr, instance, nullptr);
  HWND field = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                               10, 10, 280, 24, window, nullptr, instance, nullptr);
  CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 44, 280,
                  24, window, nullptr, instance, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(field));
  // Installed before the window is shown, so the first WM_SETFOCUS is already seen.
  SetWindowSubclass(field, FieldProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
  {
    // Released before ShowWindow and SetFocus: they deliver WM_SETFOCUS on this same thread, and
    // FieldProcedure takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    window_ = window;
    field_ = field;
    thread_id_ = GetCurrentThreadId();
  }
  changed_.notify_all();
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(field);
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
}

LRESULT CALLBACK TypingWindow::FieldProcedure(HWND field, UINT message, WPARAM wparam,
                                              LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<TypingWindow*>(data);
  const wchar_t* key = nullptr;
  switch (message) {
    case WM_SETFOCUS: {
      std::lock_guard lock(self->mutex_);
      // Never reset, so it means the field has had the focus once; Ready checks the foreground
      // separately.
      self->focused_ = true;
    }
      self->changed_.notify_all();
      break;
    case WM_KEYDOWN:
      if (wparam == VK_TAB) key = L"<Tab>";
      if (wparam == VK_RETURN) key = L"<Enter>";
      break;
    case WM_CHAR:
      // Tab and Enter's characters: recorded as their keys above, not text.
      if (wparam == L'\t' || wparam == L'\r' || wparam == L'\n') return 0;
      {
        std::lock_guard lock(self->mutex_);
        // Backspace arrives here too, as U+0008, and is appended rather than shortening keys_.
        self->keys_ += static_cast<wchar_t>(wparam);
      }
      self->changed_.notify_all();
      break;
  }
  if (key) {
    {
      std::lock_guard lock(self->mutex_);
      self->keys_ += key;
    }
    self->changed_.notify_all();
    return 0;
  }
  return DefSubclassProc(field, message, wparam, lparam);
}

bool TypingWindow::Ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // focused_ becomes true only after window_ is published, so window_ can be read below without
  // the lock. Limit applies to this wait and again to the polling.
  if (!changed_.wait_for(lock, limit, [&] { return focused_; })) return false;
  lock.unlock();
  // In front, as far as every program can tell.
  for (const auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline;) {
    if (GetForegroundWindow() == window_) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string TypingWindow::Keys(const std::wstring& expected, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The result is ignored so that a mismatch returns what was recorded. Keys are never cleared, so
  // Expected covers everything since construction.
  changed_.wait_for(lock, limit, [&] { return keys_ == expected; });
  const std::wstring keys = keys_;
  lock.unlock();
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  std::string narrow(keys.size() * 3, '\0');
  narrow.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, keys.data(), static_cast<int>(keys.size()), narrow.data(),
                          static_cast<int>(narrow.size()), nullptr, nullptr)));
  return narrow;
}

std::wstring TypingWindow::FieldText() {
  wchar_t text[256] = L"";
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(field_, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 10000, &length))
    return L"(no answer)";
  return std::wstring(text, length);
}

void Key(WORD key, bool down) {
  INPUT input = KeyInput(key, static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)),
                         down ? 0 : KEYEVENTF_KEYUP);
  SendInput(1, &input, sizeof input);
}

void Tap(WORD key) {
  Key(key, true);
  Key(key, false);
}

void TypeCharacter(wchar_t character) {
  // With KEYEVENTF_UNICODE the virtual key must be 0 and the scan field carries the UTF-16 unit,
  // so a character outside the basic plane takes two calls.
  INPUT inputs[] = {KeyInput(0, character, KEYEVENTF_UNICODE),
                    KeyInput(0, character, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)};
  SendInput(2, inputs, sizeof(INPUT));
}
