// The program's entry: one application, one window, the message loop.

#include <exception>

#include "Unit1.h"

int main() {
  TApplication App;
  try {
    Application->Initialize();
    Application->SetTitle("ИндикаторТВЛ7");
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const std::exception& Error) {
    Application->HandleException(Error);
  }
  return 0;
}
