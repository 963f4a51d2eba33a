// A form as a top-level window in the button-face colour, holding its controls' windows.

#include <stdexcept>

#include "forms_win32.h"

namespace {

constexpr wchar_t kFormClass[] = L"TFormWindow";

struct WindowStyle {
  DWORD Style;
  DWORD ExStyle;
};

WindowStyle StyleFor(const TFormLayout& Layout) {
  // No WS_CLIPCHILDREN: a group box draws only its frame and caption, so the form's
  // background must show through it.
  DWORD Style = WS_CAPTION;
  DWORD ExStyle = WS_EX_WINDOWEDGE;
  if (Layout.SystemMenu) Style |= WS_SYSMENU;
  switch (Layout.BorderStyle) {
    case TFormBorderStyle::ToolWindow:  // small caption, fixed size, never a minimize box
      ExStyle |= WS_EX_TOOLWINDOW;
      break;
    case TFormBorderStyle::Single:
      if (Layout.Minimize) Style |= WS_MINIMIZEBOX;
      break;
    case TFormBorderStyle::Sizeable:
      Style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
      if (Layout.Minimize) Style |= WS_MINIMIZEBOX;
      break;
  }
  return {Style, ExStyle};
}

// The window the focus belongs in when the form becomes active: the control that had it
// last, else the first tab stop.
void RestoreFocus(HWND Window, TForm::Peer& Peer) {
  HWND Target = Peer.LastFocus;
  if (!Target || !IsWindow(Target) || !IsWindowEnabled(Target) || !IsWindowVisible(Target))
    Target = GetNextDlgTabItem(Window, nullptr, FALSE);
  if (Target) SetFocus(Target);
}

LRESULT CALLBACK FormWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    const auto* Create = reinterpret_cast<const CREATESTRUCTW*>(LParam);
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
  }
  TForm* Form = FormOfWindow(Window);
  if (!Form) return DefWindowProcW(Window, Message, WParam, LParam);

  switch (Message) {
    case WM_COMMAND:
      if (HIWORD(WParam) == BN_CLICKED && LParam) {
        auto* Button = dynamic_cast<TButton*>(ControlOfWindow(reinterpret_cast<HWND>(LParam)));
        if (Button && Application) Application->Dispatch(Button->OnClick, Button);
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(WParam) == WA_INACTIVE) {
        HWND Focus = GetFocus();
        if (Focus && IsChild(Window, Focus)) Form->GetPeer().LastFocus = Focus;
      }
      break;
    case WM_SETFOCUS:
      RestoreFocus(Window, Form->GetPeer());
      return 0;
    case WM_CLOSE:
      // Closing the main form asks the application to end; the window stays until it does,
      // so a read loop running in a click handler goes on until that handler returns.
      if (Application && Application->MainForm() == Form) Application->Terminate();
      else ShowWindow(Window, SW_HIDE);
      return 0;
  }
  return DefWindowProcW(Window, Message, WParam, LParam);
}

// The Tab key visits a parent's children from the top of their z-order down.
void ArrangeTabOrder(const TForm& Form, const std::string& Parent) {
  HWND Above = HWND_TOP;
  for (const TControlLayout* Child : ChildrenInTabOrder(Form.Layout(), Parent)) {
    HWND Window = Form.FindControl(Child->Name)->GetPeer().Window;
    SetWindowPos(Window, Above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Above = Window;
    ArrangeTabOrder(Form, Child->Name);
  }
}

}  // namespace

TForm* FormOfWindow(HWND Window) {
  wchar_t Class[32];
  if (!GetClassNameW(Window, Class, 32) || lstrcmpW(Class, kFormClass) != 0) return nullptr;
  return reinterpret_cast<TForm*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
}

void RegisterWindowClass(const wchar_t* Name, WNDPROC Procedure, HBRUSH Background) {
  const HINSTANCE Instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  if (GetClassInfoExW(Instance, Name, &Class)) return;
  Class.lpfnWndProc = Procedure;
  Class.hInstance = Instance;
  Class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Class.hbrBackground = Background;
  Class.lpszClassName = Name;
  if (!RegisterClassExW(&Class)) throw std::runtime_error("cannot register a window class");
}

HFONT CreateLayoutFont(const TFontSpec& Face) {
  return CreateFontW(Face.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, Widen(Face.Name).c_str());
}

TForm::TForm(const TFormLayout& Layout) : FLayout(Layout), FPeer(std::make_unique<Peer>()) {
  RegisterWindowClass(kFormClass, FormWindowProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  const WindowStyle Style = StyleFor(Layout);
  RECT Frame{0, 0, Layout.ClientWidth, Layout.ClientHeight};
  AdjustWindowRectEx(&Frame, Style.Style, FALSE, Style.ExStyle);
  HWND Owner = Application ? Application->GetPeer().Window : nullptr;
  // The window is created with this form as its creation parameter, so every message,
  // WM_NCCREATE's on, finds the form.
  FPeer->Window =
      CreateWindowExW(Style.ExStyle, kFormClass, Widen(Layout.Caption).c_str(), Style.Style,
                      Layout.Left, Layout.Top, Frame.right - Frame.left, Frame.bottom - Frame.top,
                      Owner, nullptr, GetModuleHandleW(nullptr), this);
  if (!FPeer->Window) throw std::runtime_error("cannot create the window of " + Layout.Name);
  FPeer->Font = CreateLayoutFont(Layout.Font);

  CreateControls();
  ArrangeTabOrder(*this, "");
}

TForm::~TForm() {
  DestroyWindow(FPeer->Window);  // and with it every control's window
  DeleteObject(FPeer->Font);
}

std::string TForm::Caption() const { return Narrow(WindowText(FPeer->Window)); }

void TForm::Show() {
  ShowWindow(FPeer->Window, SW_SHOW);
  SetForegroundWindow(FPeer->Window);
  UpdateWindow(FPeer->Window);
}

bool TForm::Visible() const { return IsWindowVisible(FPeer->Window); }

void TForm::Close() { SendMessageW(FPeer->Window, WM_SYSCOMMAND, SC_CLOSE, 0); }

int TForm::Left() const {
  RECT Frame;
  GetWindowRect(FPeer->Window, &Frame);
  return Frame.left;
}

int TForm::Top() const {
  RECT Frame;
  GetWindowRect(FPeer->Window, &Frame);
  return Frame.top;
}

int TForm::ClientWidth() const {
  RECT Client;
  GetClientRect(FPeer->Window, &Client);
  return Client.right;
}

int TForm::ClientHeight() const {
  RECT Client;
  GetClientRect(FPeer->Window, &Client);
  return Client.bottom;
}
