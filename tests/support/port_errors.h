#pragma once
// The system error numbers a serial port reports for the failures tests provoke.

#include "comm.h"

#ifdef _WIN32
constexpr DWORD kPortBusyError = ERROR_ACCESS_DENIED;
#else
constexpr DWORD kPortBusyError = EBUSY;
constexpr DWORD kLineHungUpError = EIO;
#endif
