#pragma once
// The indicator window, shown offscreen, for the micro-benchmarks that need it.

#include "Unit1.h"

// Starts the application and shows the window on first use.
TForm1& ShownWindow();
// Ends the application, if it was started; called while Qt is still whole.
void CloseShownWindow();
