// What every control shares, and the kinds that are the system's controls as they stand:
// group boxes and push buttons.

#include <stdexcept>

#include "forms_win32.h"

TControl* ControlOfWindow(HWND Window) {
  return reinterpret_cast<TControl*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
}

void CreateControlWindow(TForm& Owner, TControl& Control, const wchar_t* Class, DWORD Style) {
  const TControlLayout& Layout = Control.Layout();
  HWND Parent = Layout.Parent.empty() ? Owner.GetPeer().Window
                                      : Owner.FindControl(Layout.Parent)->GetPeer().Window;
  // Every control is a group of its own, so the arrow keys never move the focus.
  Style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_GROUP;
  const auto Id = static_cast<INT_PTR>(Owner.GetPeer().NextControlId++);
  HWND Window = CreateWindowExW(0, Class, Widen(Layout.Text).c_str(), Style, Layout.Left,
                                Layout.Top, Layout.Width, Layout.Height, Parent,
                                reinterpret_cast<HMENU>(Id), GetModuleHandleW(nullptr), nullptr);
  if (!Window) throw std::runtime_error("cannot create the window of " + Layout.Name);
  SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&Control));
  Control.GetPeer().Window = Window;

  HFONT Font = Owner.GetPeer().Font;
  if (Layout.HasFont) Font = Control.GetPeer().OwnFont = CreateLayoutFont(Layout.Font);
  SendMessageW(Window, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
}

TControl::TControl(TForm& Owner, const TControlLayout& Layout)
    : FOwner(Owner), FLayout(Layout), FPeer(std::make_unique<Peer>()) {}

// The window went with the form's; only the font is the control's own.
TControl::~TControl() {
  if (FPeer->OwnFont) DeleteObject(FPeer->OwnFont);
}

bool TControl::Enabled() const { return IsWindowEnabled(FPeer->Window); }
void TControl::SetEnabled(bool Value) { EnableWindow(FPeer->Window, Value); }

bool TControl::Focused() const {
  HWND Focus = GetFocus();
  return Focus && (Focus == FPeer->Window || IsChild(FPeer->Window, Focus));
}

namespace {

RECT PlaceInParent(HWND Window) {
  RECT Place;
  GetWindowRect(Window, &Place);
  MapWindowPoints(HWND_DESKTOP, GetParent(Window), reinterpret_cast<POINT*>(&Place), 2);
  return Place;
}

}  // namespace

int TControl::Left() const { return PlaceInParent(FPeer->Window).left; }
int TControl::Top() const { return PlaceInParent(FPeer->Window).top; }

int TControl::Width() const {
  const RECT Place = PlaceInParent(FPeer->Window);
  return Place.right - Place.left;
}

int TControl::Height() const {
  const RECT Place = PlaceInParent(FPeer->Window);
  return Place.bottom - Place.top;
}

TGroupBox::TGroupBox(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  CreateControlWindow(Owner, *this, L"BUTTON", BS_GROUPBOX);
}

std::string TGroupBox::Caption() const { return Narrow(WindowText(FPeer->Window)); }

TButton::TButton(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  const DWORD TabStop = Layout.TabOrder >= 0 ? WS_TABSTOP : 0;
  CreateControlWindow(Owner, *this, L"BUTTON", BS_PUSHBUTTON | TabStop);
}

std::string TButton::Caption() const { return Narrow(WindowText(FPeer->Window)); }

void TButton::SetCaption(const std::string& Value) {
  SetWindowTextW(FPeer->Window, Widen(Value).c_str());
}
