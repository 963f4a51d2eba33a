#pragma once
// The Win32 serial-port calls, over termios. Errors are reported as on Windows: the call
// returns FALSE (or INVALID_HANDLE_VALUE) and GetLastError gives the number, here the errno
// of what failed.

#include <cerrno>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using HANDLE = void*;
using LPCSTR = const char*;
struct OVERLAPPED;
struct SECURITY_ATTRIBUTES;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD PURGE_TXABORT = 0x1;
constexpr DWORD PURGE_RXABORT = 0x2;
constexpr DWORD PURGE_TXCLEAR = 0x4;
constexpr DWORD PURGE_RXCLEAR = 0x8;

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE TWOSTOPBITS = 2;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

// Windows error names used by callers, as the errno values this layer reports.
constexpr DWORD ERROR_FILE_NOT_FOUND = ENOENT;
constexpr DWORD ERROR_INVALID_HANDLE = EBADF;
constexpr DWORD ERROR_INVALID_PARAMETER = EINVAL;

// The device-control block, field for field as on Windows.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};

HANDLE CreateFileA(LPCSTR FileName, DWORD DesiredAccess, DWORD ShareMode,
                   SECURITY_ATTRIBUTES* SecurityAttributes, DWORD CreationDisposition,
                   DWORD FlagsAndAttributes, HANDLE TemplateFile);
BOOL SetupComm(HANDLE File, DWORD InQueue, DWORD OutQueue);
BOOL GetCommState(HANDLE File, DCB* Dcb);
BOOL SetCommState(HANDLE File, DCB* Dcb);
BOOL PurgeComm(HANDLE File, DWORD Flags);
BOOL ReadFile(HANDLE File, void* Buffer, DWORD NumberOfBytesToRead, DWORD* NumberOfBytesRead,
              OVERLAPPED* Overlapped);
BOOL WriteFile(HANDLE File, const void* Buffer, DWORD NumberOfBytesToWrite,
               DWORD* NumberOfBytesWritten, OVERLAPPED* Overlapped);
BOOL ClearCommError(HANDLE File, DWORD* Errors, COMSTAT* Stat);
BOOL CloseHandle(HANDLE Object);
DWORD GetLastError();
void SetLastError(DWORD ErrorCode);
void Sleep(DWORD Milliseconds);

// Raw bytes to the process's standard output; errors ignored.
void WriteStandardOutput(const char* Data, DWORD Size);
