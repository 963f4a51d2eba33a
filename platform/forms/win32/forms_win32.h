#pragma once
// The Win32 peers behind the form library's objects, for the backend's own files and for
// tools that drive a form through Win32 (the window tests).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "forms.h"

struct TForm::Peer {
  HWND Window = nullptr;
  HFONT Font = nullptr;      // the form's font, used by every control without its own
  HWND LastFocus = nullptr;  // the control that gets the focus back when the form does
  int NextControlId = 100;   // clear of IDOK and IDCANCEL, which dialog keys send
};

struct TControl::Peer {
  HWND Window = nullptr;  // a child of the parent's window, destroyed with the form's
  HFONT OwnFont = nullptr;
};

struct TApplication::Peer {
  // The owner of every form, seen only as the taskbar button: its caption, the
  // application's title, names that button, so a tool-window main form still has one.
  HWND Window = nullptr;
};

// The form whose top-level window this is, or none.
TForm* FormOfWindow(HWND Window);
// The control a child window stands for, or none.
TControl* ControlOfWindow(HWND Window);

// Creates a control's window as a child of its parent's, at the layout's place, in the
// control's font.
void CreateControlWindow(TForm& Owner, TControl& Control, const wchar_t* Class, DWORD Style);

// Registers a window class of this program once; later calls find it registered.
void RegisterWindowClass(const wchar_t* Name, WNDPROC Procedure, HBRUSH Background);

// A font as the layout gives it: a negative height is the character height in pixels.
HFONT CreateLayoutFont(const TFontSpec& Face);

// Texts are UTF-8 in the library and UTF-16 in the system's wide calls. As on the platform,
// a text ends at its first NUL.
std::wstring Widen(const std::string& Text);
std::string Narrow(const std::wstring& Text);
std::wstring WindowText(HWND Window);
