#pragma once
// The serial port: 8 data bits, no parity, one stop bit at a chosen speed.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "comm.h"
#include "io_device.h"

struct ComParam : DeviceParams {
  ComParam() = default;
  ComParam(std::string Name, int32_t BitsPerSecond)
      : PortName(std::move(Name)), Speed(BitsPerSecond) {}

  std::string PortName;  // COM1, COM2, ...
  int32_t Speed = 0;     // bits per second
};

class ComPort : public IODevice {
 public:
  ComPort() = default;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  void Open() override;
  void Close() override;
  int32_t InputCount() override;
  int32_t WaitForAny(int32_t Timeout) override;
  void SetParams(const DeviceParams& Params) override;

  HANDLE Handle() const { return FHandle; }
  const std::optional<ComParam>& Params() const { return FParams; }

 private:
  HANDLE FHandle = nullptr;
  std::optional<ComParam> FParams;
};

// Size of the port's input and output queues, in bytes.
constexpr uint32_t kComQueueSize = 1600;

// The name handed to the system for a port name. Ports above COM9 open only through the
// device namespace, so a port name (ComPortNumber) becomes \\.\COMn. Any other text names no
// port (it could name a file): nothing, and opening it fails as a missing file.
std::optional<std::string> SystemPortName(const std::string& PortName);
