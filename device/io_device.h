#pragma once
// The abstract byte-stream device and its one error type.

#include <cstdint>

#include "sysutils.h"

// Every device failure: an operating-system error number, or one of the device layer's
// own time-out codes below.
class IODeviceException : public Exception {
 public:
  explicit IODeviceException(int32_t Code);
  int32_t ErrorCode;
};

// The device layer's own error codes.
constexpr int32_t kWaitForTimedOut = 1;         // WaitFor: too few bytes in time
constexpr int32_t kWaitForAnyTimedOut = 10060;  // WaitForAny: no input at all in time

// Connection parameters of a device kind; each kind derives its own record.
struct DeviceParams {
  virtual ~DeviceParams() = default;
};

class IODevice {
 public:
  IODevice() = default;
  // Does nothing: destroying a device does not close it.
  virtual ~IODevice() = default;
  IODevice(const IODevice&) = delete;
  IODevice& operator=(const IODevice&) = delete;

  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual int32_t InputCount() = 0;
  virtual int32_t WaitForAny(int32_t Timeout) = 0;
  virtual void SetParams(const DeviceParams& Params) = 0;

  // Returns once at least Count bytes are waiting; reads nothing. Polls InputCount 100
  // times with a pause of Timeout/100 ms after each miss, then raises kWaitForTimedOut.
  void WaitFor(int32_t Count, int32_t Timeout);
};
