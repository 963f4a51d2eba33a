// The application object over the thread's message queue: a hidden owner window that
// carries the title, the message loop and ProcessMessages. Keyboard messages for a form go
// through the dialog manager first, so Tab moves the focus in tab order.

#include "forms_win32.h"

namespace {

constexpr wchar_t kApplicationClass[] = L"TApplicationWindow";

LRESULT CALLBACK ApplicationWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  TForm* Main = Application ? Application->MainForm() : nullptr;
  switch (Message) {
    case WM_CLOSE:  // Close on the taskbar button: the main form's close request
      if (Main) SendMessageW(Main->GetPeer().Window, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETFOCUS:  // activated from the taskbar: the main form takes over
      if (Main && IsWindowVisible(Main->GetPeer().Window))
        SetForegroundWindow(Main->GetPeer().Window);
      return 0;
  }
  return DefWindowProcW(Window, Message, WParam, LParam);
}

void Deliver(MSG& Message) {
  HWND Root = Message.hwnd ? GetAncestor(Message.hwnd, GA_ROOT) : nullptr;
  if (Root && FormOfWindow(Root) && IsDialogMessageW(Root, &Message)) return;
  TranslateMessage(&Message);
  DispatchMessageW(&Message);
}

}  // namespace

TApplication::TApplication() : FPeer(std::make_unique<Peer>()) { Application = this; }

TApplication::~TApplication() {
  FForms.clear();  // the forms go before the window that owns them
  if (FPeer->Window) DestroyWindow(FPeer->Window);
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (FPeer->Window) return;
  const INITCOMMONCONTROLSEX Controls{sizeof Controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&Controls);
  RegisterWindowClass(kApplicationClass, ApplicationWindowProc, nullptr);
  // Zero-sized and centred, so that showing it gives a taskbar button and nothing else.
  FPeer->Window = CreateWindowExW(
      0, kApplicationClass, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr,
      GetModuleHandleW(nullptr), nullptr);
}

// The hidden window takes the title when Run shows it.
void TApplication::SetTitle(const std::string& Value) { FTitle = Value; }

void TApplication::Run() {
  if (!FMainForm) return;
  if (FPeer->Window) {
    SetWindowTextW(FPeer->Window, Widen(FTitle).c_str());
    ShowWindow(FPeer->Window, SW_SHOWNOACTIVATE);
  }
  FMainForm->Show();
  MSG Message;
  while (!FTerminated) {
    if (GetMessageW(&Message, nullptr, 0, 0) <= 0) {  // WM_QUIT
      FTerminated = true;
      break;
    }
    Deliver(Message);
  }
}

void TApplication::ProcessMessages() {
  MSG Message;
  while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    if (Message.message == WM_QUIT) FTerminated = true;
    else Deliver(Message);
  }
}
