// Editable drop-down combo boxes with automatic completion: each typed character completes
// the text to the first item that begins with what has been typed, ignoring case, and
// selects the added tail, so that further typing replaces it.

#include "forms_win32.h"

namespace {

// The edit field's characters, before the edit control sees them.
LRESULT CALLBACK CompletingEditProc(HWND Edit, UINT Message, WPARAM WParam, LPARAM LParam, UINT_PTR,
                                    DWORD_PTR ComboBox) {
  if (Message == WM_NCDESTROY) {
    RemoveWindowSubclass(Edit, CompletingEditProc, 0);
  } else if (Message == WM_CHAR && WParam >= L' ' && WParam != 0x7F) {  // printable
    const std::wstring Text = WindowText(Edit);
    DWORD Start = 0, End = 0;
    SendMessageW(Edit, EM_GETSEL, reinterpret_cast<WPARAM>(&Start), reinterpret_cast<LPARAM>(&End));
    // Only typing at the end completes; the selection there is the tail completed last time.
    if (End == Text.size()) {
      const std::wstring Typed = Text.substr(0, Start) + static_cast<wchar_t>(WParam);
      auto Combo = reinterpret_cast<HWND>(ComboBox);
      // CB_FINDSTRING: the first item, in list order, that begins with the text, any case.
      const auto Found = SendMessageW(Combo, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(Typed.c_str()));
      if (Found != CB_ERR) {
        SendMessageW(Combo, CB_SETCURSEL, static_cast<WPARAM>(Found), 0);
        SendMessageW(Combo, CB_SETEDITSEL, 0, MAKELPARAM(Typed.size(), -1));
        return 0;
      }
    }
  }
  return DefSubclassProc(Edit, Message, WParam, LParam);
}

}  // namespace

TComboBox::TComboBox(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  const DWORD TabStop = Layout.TabOrder >= 0 ? WS_TABSTOP : 0;
  CreateControlWindow(Owner, *this, L"COMBOBOX",
                      CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | TabStop);
  HWND Combo = FPeer->Window;
  if (Layout.ItemHeight > 0) SendMessageW(Combo, CB_SETITEMHEIGHT, 0, Layout.ItemHeight);
  for (const std::string& Item : Layout.Items)
    SendMessageW(Combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(Item).c_str()));
  SendMessageW(Combo, CB_SETCURSEL, static_cast<WPARAM>(Layout.ItemIndex), 0);
  SetWindowTextW(Combo, Widen(Layout.Text).c_str());

  // A drop-down box's window height is its edit field's plus its open list's: the list
  // shows DropDownCount rows and scrolls.
  const auto Row = static_cast<int>(SendMessageW(Combo, CB_GETITEMHEIGHT, 0, 0));
  const int DroppedHeight = Layout.Height + Row * Layout.DropDownCount + 2;
  SetWindowPos(Combo, nullptr, 0, 0, Layout.Width, DroppedHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  COMBOBOXINFO Parts{};
  Parts.cbSize = sizeof Parts;
  if (GetComboBoxInfo(Combo, &Parts) && Parts.hwndItem)
    SetWindowSubclass(Parts.hwndItem, CompletingEditProc, 0, reinterpret_cast<DWORD_PTR>(Combo));
}

std::string TComboBox::Text() const { return Narrow(WindowText(FPeer->Window)); }

void TComboBox::SetText(const std::string& Value) {
  SetWindowTextW(FPeer->Window, Widen(Value).c_str());
}

int TComboBox::ItemIndex() const {
  return static_cast<int>(SendMessageW(FPeer->Window, CB_GETCURSEL, 0, 0));
}

std::vector<std::string> TComboBox::Items() const {
  std::vector<std::string> Items;
  HWND Combo = FPeer->Window;
  const auto Count = SendMessageW(Combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < Count; ++i) {
    const auto Length = static_cast<size_t>(SendMessageW(Combo, CB_GETLBTEXTLEN, i, 0));
    std::wstring Item(Length, L'\0');  // the terminating NUL goes where std::wstring keeps its own
    SendMessageW(Combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(Item.data()));
    Items.push_back(Narrow(Item));
  }
  return Items;
}
