// Labels as static controls that size themselves to their text, keeping their top-left
// corner, so a long text runs on to the right and is cut off by the parent's edge.

#include "forms_win32.h"

namespace {

DWORD AlignmentStyle(TAlignment Alignment) {
  switch (Alignment) {
    case TAlignment::RightJustify:
      return SS_RIGHT;
    case TAlignment::Center:
      return SS_CENTER;
    case TAlignment::LeftJustify:
      break;
  }
  return SS_LEFTNOWORDWRAP;
}

// Measured as the static control draws it: tabs expanded, a line feed starts a new line,
// and '&' marks an accelerator unless the layout turns that off. An empty text keeps the
// height of a line.
void FitToText(HWND Window, const TControlLayout& Layout) {
  std::wstring Text = WindowText(Window);
  if (Text.empty()) Text = L" ";
  UINT Flags = DT_CALCRECT | DT_EXPANDTABS;
  if (!Layout.ShowAccelChar) Flags |= DT_NOPREFIX;
  RECT Bounds{};
  const auto Font = reinterpret_cast<HFONT>(SendMessageW(Window, WM_GETFONT, 0, 0));
  HDC Dc = GetDC(Window);
  HGDIOBJ Previous = SelectObject(Dc, Font);
  DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &Bounds, Flags);
  SelectObject(Dc, Previous);
  ReleaseDC(Window, Dc);
  SetWindowPos(Window, nullptr, 0, 0, Bounds.right, Bounds.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

TLabel::TLabel(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  DWORD Style = AlignmentStyle(Layout.Alignment);
  if (!Layout.ShowAccelChar) Style |= SS_NOPREFIX;
  CreateControlWindow(Owner, *this, L"STATIC", Style);
  FCaption = Layout.Text.c_str();  // a text ends at its first NUL
  if (Layout.AutoSize) FitToText(FPeer->Window, Layout);
}

void TLabel::ShowCaption() {
  SetWindowTextW(FPeer->Window, Widen(FCaption).c_str());
  if (FLayout.AutoSize) FitToText(FPeer->Window, FLayout);
}
