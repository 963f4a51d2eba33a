#pragma once
// The window the wedge types into, made by the test on a thread of its own: a top-level
// window "Typing target" with an edit field that has the keyboard's focus and a second
// field after it. The first field records every key it takes (Tab and Enter as <Tab> and
// <Enter>, kept out of the text as a form's field would pass them on).

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TypingWindow {
 public:
  TypingWindow();
  ~TypingWindow();
  TypingWindow(const TypingWindow&) = delete;
  TypingWindow& operator=(const TypingWindow&) = delete;

  // Made, shown, in front and its field focused, within Limit.
  bool Ready(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The keys once they are Expected (or Limit has passed): "1.250<Tab>".
  std::string Keys(const std::wstring& expected,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The field's text, as any program reads it (WM_GETTEXT).
  std::wstring FieldText();
  HWND Window() const { return window_; }

 private:
  void Loop();
  static LRESULT CALLBACK FieldProcedure(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::wstring keys_;
  bool focused_ = false;
  HWND window_ = nullptr;
  HWND field_ = nullptr;
  DWORD thread_id_ = 0;
  std::thread thread_;
};

// Keys pressed as the user's keyboard would (SendInput): a virtual key down or up, or a
// character.
void Key(WORD key, bool down);
void Tap(WORD key);
void TypeCharacter(wchar_t character);
