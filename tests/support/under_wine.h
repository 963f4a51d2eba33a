#pragma once
// Whether a Windows test runs under Wine. Wine's serial emulation differs from Windows in a
// few ways a test can see; a test that meets one skips under Wine and says why.

#include <initializer_list>

#ifdef _WIN32
#include "comm.h"

inline bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#else
constexpr bool RunningUnderWine() { return false; }
#endif

// Wine gives a serial port only the speeds termios has a constant for.
inline bool WineCanSetSpeed(unsigned Speed) {
  for (unsigned Named : {50u,     75u,     110u,    134u,    150u,    200u,    300u,    600u,
                         1200u,   1800u,   2400u,   4800u,   9600u,   19200u,  38400u,  57600u,
                         115200u, 230400u, 460800u, 500000u, 576000u, 921600u, 1000000u})
    if (Speed == Named) return true;
  return false;
}
