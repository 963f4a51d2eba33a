// The system message box as a modal QMessageBox over its owner's window.

#include <QMessageBox>

#include "forms_qt.h"

void ShowMessageBox(const TForm* Owner, const std::string& Text, const std::string& Caption,
                    unsigned Type) {
  QMessageBox Box(Owner ? Owner->GetPeer().Window.get() : nullptr);
  Box.setWindowTitle(ToQString(Caption));
  Box.setTextFormat(Qt::PlainText);
  Box.setText(ToQString(Text));
  constexpr unsigned IconMask = 0xF0;
  Box.setIcon((Type & IconMask) == MB_ERROR_ICON ? QMessageBox::Critical : QMessageBox::NoIcon);
  Box.setStandardButtons(QMessageBox::Ok);
  Box.exec();
}
