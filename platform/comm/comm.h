#pragma once
// The Win32 communications API the serial port is written against: the system's own on
// Windows, our layer over termios elsewhere. The one place that switches on the platform.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Raw bytes to the process's standard output (no text-mode translation); errors ignored.
inline void WriteStandardOutput(const char* Data, DWORD Size) {
  DWORD Done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Data, Size, &Done, nullptr);
}
#else
#include "posix/win32_comm.h"
#endif
