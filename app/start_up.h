#pragma once
// The program's start-up, as its entry makes it and as the tests and benchmarks that run the
// window make it again.

#include "Unit1.h"

// Initializes the application object (which the caller has made), gives it the program's
// title and creates the indicator window, Form1, hidden; Run shows it.
void StartIndicatorApplication();
