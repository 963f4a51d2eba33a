// The system's message box, modal to its owner form.

#include "forms_win32.h"

void ShowMessageBox(const TForm* Owner, const std::string& Text, const std::string& Caption,
                    unsigned Type) {
  MessageBoxW(Owner ? Owner->GetPeer().Window : nullptr, Widen(Text).c_str(),
              Widen(Caption).c_str(), Type);
}
