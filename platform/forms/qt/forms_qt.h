#pragma once
// The Qt peers behind the form library's objects, for the backend's own files and for tools
// that drive a form through Qt (the window tests).

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "forms.h"

// A form's top-level window; a close request from the user goes to the form library.
class TFormWindow : public QWidget {
 public:
  explicit TFormWindow(TForm& Form) : FForm(Form) {}
  TForm& Form() const { return FForm; }

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  TForm& FForm;
};

struct TForm::Peer {
  std::unique_ptr<TFormWindow> Window;
};

struct TControl::Peer {
  QWidget* Widget = nullptr;  // owned by its parent widget
};

struct TApplication::Peer {
  // The program takes no command line; Qt still reads its platform from the environment.
  int Argc = 1;
  char ProgramName[10] = "indicator";
  char* Argv[2] = {ProgramName, nullptr};
  std::unique_ptr<QApplication> Qt;
};

// The QApplication; without a display to show windows on, says so in one line on standard
// error and ends the program with status 1.
std::unique_ptr<QApplication> StartQtOrExit(int& Argc, char** Argv);

// Lets a pass of the message pump that must not wait skip asking the kernel about the
// pump's descriptors when it asked only just now.
void PollPumpDescriptorsSparingly();

// The layout's font; a face that is not installed falls back to a sans-serif one.
QFont FontFor(const TFontSpec& Face);

// Form texts are UTF-8 and, as on the platform, end at their first NUL.
inline QString ToQString(const std::string& Text) { return QString::fromUtf8(Text.c_str()); }
inline std::string FromQString(const QString& Text) { return Text.toUtf8().toStdString(); }
