// The Win32 serial calls over SerialLine: each looks up its handle, does the work and turns
// a failure into FALSE plus the errno as the last error.
#include "win32_comm.h"

#include <unistd.h>

#include <cerrno>

#include "handle_table.h"
#include "port_names.h"

namespace {

thread_local DWORD LastError = 0;

BOOL Fail(int Error) {
  LastError = static_cast<DWORD>(Error);
  return FALSE;
}

// Runs Work on the handle's line; FALSE with the bad-handle error if it is not open.
template <class Work>
BOOL WithLine(HANDLE Handle, Work&& DoWork) {
  auto Line = FindHandle(Handle);
  if (!Line) return Fail(EBADF);
  return DoWork(*Line) ? TRUE : Fail(errno);
}

}  // namespace

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD ErrorCode) { LastError = ErrorCode; }

HANDLE CreateFileA(LPCSTR FileName, DWORD DesiredAccess, DWORD ShareMode, SECURITY_ATTRIBUTES*,
                   DWORD CreationDisposition, DWORD, HANDLE) {
  // Serial lines only: shared, creating or one-way opens are not offered.
  if (DesiredAccess != (GENERIC_READ | GENERIC_WRITE) || ShareMode != 0 ||
      CreationDisposition != OPEN_EXISTING) {
    Fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  const auto Path = DevicePathForPortName(FileName ? FileName : "");
  if (!Path) {
    Fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<SerialLine> Line = SerialLine::Open(*Path);
  if (!Line) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  return AddHandle(std::move(Line));
}

BOOL SetupComm(HANDLE File, DWORD InQueue, DWORD) {
  return WithLine(File, [&](SerialLine& L) { return L.SetQueueSize(InQueue); });
}

BOOL GetCommState(HANDLE File, DCB* Dcb) {
  if (!Dcb) return Fail(EINVAL);
  return WithLine(File, [&](SerialLine& L) { return L.GetState(*Dcb); });
}

BOOL SetCommState(HANDLE File, DCB* Dcb) {
  if (!Dcb) return Fail(EINVAL);
  return WithLine(File, [&](SerialLine& L) { return L.SetState(*Dcb); });
}

BOOL PurgeComm(HANDLE File, DWORD Flags) {
  return WithLine(File, [&](SerialLine& L) { return L.Purge(Flags); });
}

BOOL ReadFile(HANDLE File, void* Buffer, DWORD Count, DWORD* Done, OVERLAPPED*) {
  DWORD Got = 0;
  const BOOL Ok = WithLine(
      File, [&](SerialLine& L) { return L.Read(static_cast<uint8_t*>(Buffer), Count, Got); });
  if (Done) *Done = Got;
  return Ok;
}

BOOL WriteFile(HANDLE File, const void* Buffer, DWORD Count, DWORD* Done, OVERLAPPED*) {
  DWORD Put = 0;
  const BOOL Ok = WithLine(File, [&](SerialLine& L) {
    return L.Write(static_cast<const uint8_t*>(Buffer), Count, Put);
  });
  if (Done) *Done = Put;
  return Ok;
}

BOOL ClearCommError(HANDLE File, DWORD* Errors, COMSTAT* Stat) {
  DWORD Waiting = 0;
  const BOOL Ok = WithLine(File, [&](SerialLine& L) { return L.InputWaiting(Waiting); });
  if (Ok) {
    if (Errors) *Errors = 0;  // line errors are not reported by this layer
    if (Stat) {
      *Stat = COMSTAT{};
      Stat->cbInQue = Waiting;
    }
  }
  return Ok;
}

BOOL CloseHandle(HANDLE Object) {
  auto Line = RemoveHandle(Object);
  if (!Line) return Fail(EBADF);
  return Line->Close() ? TRUE : Fail(errno);
}

void WriteStandardOutput(const char* Data, DWORD Size) {
  while (Size > 0) {
    const ssize_t Put = write(STDOUT_FILENO, Data, Size);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return;
    Data += Put;
    Size -= static_cast<DWORD>(Put);
  }
}
