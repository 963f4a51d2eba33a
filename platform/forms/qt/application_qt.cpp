// The application object over QApplication: the message loop is ours, so a close request
// can end it only once the running click handler has returned.

#include <QCoreApplication>
#include <QEventLoop>

#include "forms_qt.h"

TApplication::TApplication() : FPeer(std::make_unique<Peer>()) { Application = this; }

TApplication::~TApplication() {
  FForms.clear();  // the windows go before the QApplication they live in
  FPeer->Qt.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (FPeer->Qt) return;
  FPeer->Qt = StartQtOrExit(FPeer->Argc, FPeer->Argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The desktop file's name: the taskbar groups the program's windows under it.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(FPeer->ProgramName));
  PollPumpDescriptorsSparingly();
}

// The title captions the default error box. It is not Qt's application display name, which
// Qt would append to every window's caption on the desktop.
void TApplication::SetTitle(const std::string& Value) { FTitle = Value; }

void TApplication::Run() {
  if (!FMainForm) return;
  FMainForm->Show();
  while (!FTerminated) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
