#include "com_port.h"

#include <string>

#include "port_names.h"

namespace {

[[noreturn]] void RaiseLastError() {
  throw IODeviceException(static_cast<int32_t>(GetLastError()));
}

}  // namespace

std::optional<std::string> SystemPortName(const std::string& PortName) {
  if (!ComPortNumber(PortName)) return std::nullopt;
  return "\\\\.\\" + PortName;
}

int32_t ComPort::Read(void* Buffer, int32_t Count) {
  DWORD Done = 0;
  if (!ReadFile(FHandle, Buffer, static_cast<DWORD>(Count), &Done, nullptr)) RaiseLastError();
  return static_cast<int32_t>(Done);
}

int32_t ComPort::Write(const void* Buffer, int32_t Count) {
  const auto* Bytes = static_cast<const unsigned char*>(Buffer);
  std::string Trace;
  for (int32_t i = 0; i < Count; ++i) Trace += std::to_string(Bytes[i]) + "\r\n";
  if (!Trace.empty()) WriteStandardOutput(Trace.data(), static_cast<DWORD>(Trace.size()));
  DWORD Done = 0;
  if (!WriteFile(FHandle, Buffer, static_cast<DWORD>(Count), &Done, nullptr)) RaiseLastError();
  return static_cast<int32_t>(Done);
}

void ComPort::Open() {
  if (!FParams) throw IODeviceException(ERROR_INVALID_PARAMETER);
  const auto SystemName = SystemPortName(FParams->PortName);
  if (!SystemName) {
    FHandle = INVALID_HANDLE_VALUE;
    throw IODeviceException(ERROR_FILE_NOT_FOUND);
  }
  FHandle = CreateFileA(SystemName->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (FHandle == INVALID_HANDLE_VALUE) RaiseLastError();
  if (!SetupComm(FHandle, kComQueueSize, kComQueueSize)) RaiseLastError();

  DCB Dcb{};
  Dcb.DCBlength = sizeof(Dcb);
  if (!GetCommState(FHandle, &Dcb)) RaiseLastError();
  Dcb.BaudRate = static_cast<DWORD>(FParams->Speed);
  Dcb.Parity = NOPARITY;
  Dcb.ByteSize = 8;
  Dcb.StopBits = ONESTOPBIT;
  // fInX: the port would send XOFF and XON to the indicator as its input queue fills and
  // drains, which a device that only streams never heeds.
  Dcb.fInX = 0;
  Dcb.fErrorChar = 0;
  if (!SetCommState(FHandle, &Dcb)) RaiseLastError();

  if (!PurgeComm(FHandle, PURGE_TXCLEAR | PURGE_RXCLEAR)) RaiseLastError();
}

void ComPort::Close() {
  if (!CloseHandle(FHandle)) RaiseLastError();
}

int32_t ComPort::InputCount() {
  DWORD Errors = 0;
  COMSTAT Stat{};
  if (!ClearCommError(FHandle, &Errors, &Stat)) RaiseLastError();
  return static_cast<int32_t>(Stat.cbInQue);
}

int32_t ComPort::WaitForAny(int32_t Timeout) {
  if (int32_t Waiting = InputCount()) return Waiting;
  const DWORD Pause = Timeout > 0 ? static_cast<DWORD>(Timeout / 100) : 0;
  for (int Pass = 0; Pass < 100; ++Pass) {
    Sleep(Pause);
    if (int32_t Waiting = InputCount()) return Waiting;
  }
  throw IODeviceException(kWaitForAnyTimedOut);
}

void ComPort::SetParams(const DeviceParams& Params) {
  const auto* Com = dynamic_cast<const ComParam*>(&Params);
  if (!Com) throw IODeviceException(ERROR_INVALID_PARAMETER);
  FParams = *Com;
}
