#include "shown_window.h"

#include <cstdlib>
#include <memory>

#include "start_up.h"

namespace {

std::unique_ptr<TApplication> App;

}  // namespace

TForm1& ShownWindow() {
  if (!App) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    App = std::make_unique<TApplication>();
    StartIndicatorApplication();
    Form1->Show();
    for (int I = 0; I < 100; ++I) Application->ProcessMessages();
  }
  return *Form1;
}

void CloseShownWindow() {
  App.reset();
  Form1 = nullptr;
}
