// Starting Qt, and not starting it without a display.
//
// Qt that finds no window system to show windows on reports a fatal error and aborts: a core
// dump and status 134 for someone who only started the program over SSH or from a service.
// So while the QApplication is made, Qt's messages are held back. Should it fail, the
// program says in one line that there is no display and how to get one, and ends with status
// 1 (the aborting call never returns, so it ends there). Once Qt has started, what was held
// is passed on as Qt would have printed it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "forms_qt.h"

namespace {

struct HeldMessage {
  QtMsgType Type;
  std::string File, Function, Category;
  int Line;
  QString Text;
};

std::vector<HeldMessage> Held;
const char* ProgramName = "";

void HoldMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (Type == QtFatalMsg) {
    std::fprintf(stderr,
                 "%s: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                 "names one that answers); run it on a desktop, over ssh -X, or on a virtual "
                 "display: xvfb-run -a %s\n",
                 ProgramName, ProgramName);
    std::_Exit(1);
  }
  auto Text8 = [](const char* S) { return std::string(S ? S : ""); };
  Held.push_back({Type, Text8(Context.file), Text8(Context.function), Text8(Context.category),
                  Context.line, Text});
}

}  // namespace

std::unique_ptr<QApplication> StartQtOrExit(int& Argc, char** Argv) {
  ProgramName = Argv[0];
  const QtMessageHandler Previous = qInstallMessageHandler(HoldMessage);
  auto Qt = std::make_unique<QApplication>(Argc, Argv);
  qInstallMessageHandler(Previous);
  for (const HeldMessage& Message : Held) {
    const QMessageLogContext Context(Message.File.c_str(), Message.Line, Message.Function.c_str(),
                                     Message.Category.c_str());
    qt_message_output(Message.Type, Context, Message.Text);
  }
  Held.clear();
  return Qt;
}
