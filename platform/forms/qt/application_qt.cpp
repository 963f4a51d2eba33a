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
  FPeer->Qt = std::make_unique<QApplication>(FPeer->Argc, FPeer->Argv);
  QApplication::setQuitOnLastWindowClosed(false);
  PollPumpDescriptorsSparingly();
}

void TApplication::Run() {
  if (!FMainForm) return;
  FMainForm->Show();
  while (!FTerminated) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
