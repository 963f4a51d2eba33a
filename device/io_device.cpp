#include "io_device.h"

#include <string>

#include "comm.h"

IODeviceException::IODeviceException(int32_t Code)
    : Exception("IODeviceException. Error code " + std::to_string(Code)), ErrorCode(Code) {}

void IODevice::WaitFor(int32_t Count, int32_t Timeout) {
  // A negative time-out waits as little as a zero one.
  const DWORD Pause = Timeout > 0 ? static_cast<DWORD>(Timeout / 100) : 0;
  for (int Budget = 100; Budget > 0; --Budget) {
    if (InputCount() >= Count) return;
    Sleep(Pause);
  }
  throw IODeviceException(kWaitForTimedOut);
}
