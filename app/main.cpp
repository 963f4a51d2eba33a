// The program's entry: one application, one window, the message loop.

#include <exception>

#include "start_up.h"

int main() {
  TApplication App;
  try {
    StartIndicatorApplication();
    Application->Run();
  } catch (const std::exception& Error) {
    Application->HandleException(Error);
  }
  return 0;
}
