// Only the kernel's termios2 is used here (any integer speed); glibc's <termios.h> would
// clash with it.
#include "serial_line.h"

#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial_device.h"

namespace {

struct StandardSpeed {
  DWORD Rate;
  tcflag_t Code;
};
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

void SetSpeed(termios2& Tio, DWORD Rate) {
  Tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  auto Standard = std::find_if(std::begin(kStandardSpeeds), std::end(kStandardSpeeds),
                               [Rate](const StandardSpeed& S) { return S.Rate == Rate; });
  Tio.c_cflag |= Standard != std::end(kStandardSpeeds) ? Standard->Code : BOTHER;
  Tio.c_ispeed = Tio.c_ospeed = Rate;
}

bool ReadTermios(int Fd, termios2& Tio) { return ioctl(Fd, TCGETS2, &Tio) == 0; }

}  // namespace

std::unique_ptr<SerialLine> SerialLine::Open(const std::string& Path) {
  termios2 Current;
  const int Fd = OpenExclusiveSerialDevice(Path, Current);
  if (Fd < 0) return nullptr;
  return std::unique_ptr<SerialLine>(new SerialLine(Fd));
}

SerialLine::~SerialLine() {
  if (FFd >= 0) Close();
}

bool SerialLine::Close() {
  ReleaseExclusiveSerialDevice(FFd);
  const int Result = close(FFd);
  FFd = -1;
  return Result == 0;
}

bool SerialLine::SetQueueSize(DWORD InQueue) {
  if (InQueue == 0) {
    errno = EINVAL;
    return false;
  }
  MoveQueuedToFront();
  FQueue.resize(std::max<std::size_t>(InQueue, Queued()));
  return true;
}

bool SerialLine::GetState(DCB& Dcb) const {
  termios2 Tio;
  if (!ReadTermios(FFd, Tio)) return false;
  const DWORD Length = Dcb.DCBlength;
  Dcb = DCB{};
  Dcb.DCBlength = Length;
  Dcb.BaudRate = Tio.c_ospeed;
  Dcb.fBinary = 1;
  Dcb.fParity = (Tio.c_iflag & INPCK) != 0;
  Dcb.fOutxCtsFlow = (Tio.c_cflag & CRTSCTS) != 0;
  Dcb.fDtrControl = 1;  // enabled
  Dcb.fRtsControl = (Tio.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : 1;
  Dcb.fOutX = (Tio.c_iflag & IXON) != 0;
  Dcb.fInX = (Tio.c_iflag & IXOFF) != 0;
  switch (Tio.c_cflag & CSIZE) {
    case CS5:
      Dcb.ByteSize = 5;
      break;
    case CS6:
      Dcb.ByteSize = 6;
      break;
    case CS7:
      Dcb.ByteSize = 7;
      break;
    default:
      Dcb.ByteSize = 8;
      break;
  }
  Dcb.Parity = !(Tio.c_cflag & PARENB) ? NOPARITY : (Tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  Dcb.StopBits = (Tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  Dcb.XonChar = static_cast<char>(Tio.c_cc[VSTART]);
  Dcb.XoffChar = static_cast<char>(Tio.c_cc[VSTOP]);
  Dcb.EofChar = static_cast<char>(Tio.c_cc[VEOF]);
  return true;
}

bool SerialLine::SetState(const DCB& Dcb) {
  // A rate of 0 would hang the line up rather than set a speed.
  if (Dcb.BaudRate == 0 || Dcb.ByteSize < 5 || Dcb.ByteSize > 8 || Dcb.Parity > EVENPARITY ||
      (Dcb.StopBits != ONESTOPBIT && Dcb.StopBits != TWOSTOPBITS)) {
    errno = EINVAL;
    return false;
  }
  termios2 Tio;
  if (!ReadTermios(FFd, Tio)) return false;
  MakeRawLine(Tio, Dcb.ByteSize);
  if (Dcb.Parity != NOPARITY) Tio.c_cflag |= PARENB | (Dcb.Parity == ODDPARITY ? PARODD : 0);
  if (Dcb.fParity) Tio.c_iflag |= INPCK;
  if (Dcb.StopBits == TWOSTOPBITS) Tio.c_cflag |= CSTOPB;
  if (Dcb.fOutxCtsFlow) Tio.c_cflag |= CRTSCTS;
  if (Dcb.fOutX) Tio.c_iflag |= IXON;
  if (Dcb.fInX) Tio.c_iflag |= IXOFF;
  Tio.c_cc[VSTART] = static_cast<cc_t>(Dcb.XonChar);
  Tio.c_cc[VSTOP] = static_cast<cc_t>(Dcb.XoffChar);
  SetSpeed(Tio, Dcb.BaudRate);
  return ioctl(FFd, TCSETS2, &Tio) == 0;
}

bool SerialLine::Purge(DWORD Flags) {
  const bool Input = Flags & (PURGE_RXCLEAR | PURGE_RXABORT);
  const bool Output = Flags & (PURGE_TXCLEAR | PURGE_TXABORT);
  if (Input) FHead = FTail = 0;
  if (!Input && !Output) return true;
  return ioctl(FFd, TCFLSH, Input && Output ? TCIOFLUSH : Input ? TCIFLUSH : TCOFLUSH) == 0;
}

void SerialLine::MoveQueuedToFront() {
  std::copy(FQueue.begin() + FHead, FQueue.begin() + FTail, FQueue.begin());
  FTail -= FHead;
  FHead = 0;
}

bool SerialLine::Fill(bool Wait) {
  MoveQueuedToFront();
  if (FTail == FQueue.size()) return true;
  for (;;) {
    const ssize_t Got = read(FFd, FQueue.data() + FTail, FQueue.size() - FTail);
    if (Got > 0) {
      FTail += static_cast<std::size_t>(Got);
      return true;
    }
    if (Got == 0) {  // end of file: the line has hung up
      errno = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    if (!Wait) return true;
    pollfd Poll{FFd, POLLIN, 0};
    if (poll(&Poll, 1, -1) < 0 && errno != EINTR) return false;
  }
}

bool SerialLine::Read(uint8_t* Buffer, DWORD Count, DWORD& Done) {
  Done = 0;
  while (Done < Count) {
    if (Queued() == 0 && !Fill(true)) return false;
    const std::size_t Take = std::min<std::size_t>(Queued(), Count - Done);
    std::memcpy(Buffer + Done, FQueue.data() + FHead, Take);
    FHead += Take;
    Done += static_cast<DWORD>(Take);
  }
  FTakenSinceCount = true;
  return true;
}

bool SerialLine::Write(const uint8_t* Buffer, DWORD Count, DWORD& Done) {
  Done = 0;
  do {
    const ssize_t Put = write(FFd, Buffer + Done, Count - Done);
    if (Put >= 0) {
      Done += static_cast<DWORD>(Put);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    pollfd Poll{FFd, POLLOUT, 0};
    if (poll(&Poll, 1, -1) < 0 && errno != EINTR) return false;
  } while (Done < Count);
  return true;
}

bool SerialLine::InputWaiting(DWORD& Count) {
  if (Queued() == 0) {
    if (!Fill(false)) return false;
  } else if (!FTakenSinceCount) {
    // Bytes are queued, so a failure here (a hang-up, say) shows once they are taken.
    Fill(false);
  }
  FTakenSinceCount = false;
  Count = static_cast<DWORD>(Queued());
  return true;
}
