// The ioctl of this test program: every request goes to the kernel unchanged, and line
// settings asked for while a LineRequests lives are noted first. Only the kernel's termios2
// is used here; glibc's <termios.h> would clash with it.
#include "line_requests.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

namespace {

std::atomic<LineRequests*> Noting{nullptr};

PtyIndicator::LineSettings Decoded(const termios2& Tio) {
  const tcflag_t Size = Tio.c_cflag & CSIZE;
  return PtyIndicator::LineSettings{
      .Speed = Tio.c_ospeed,
      .DataBits = Size == CS5   ? 5
                  : Size == CS6 ? 6
                  : Size == CS7 ? 7
                                : 8,
      .Parity = (Tio.c_cflag & PARENB) != 0,
      .StopBits = (Tio.c_cflag & CSTOPB) ? 2 : 1,
      .SendsXonXoff = (Tio.c_iflag & IXOFF) != 0,
      .HeedsXonXoff = (Tio.c_iflag & IXON) != 0,
  };
}

}  // namespace

LineRequests::LineRequests() { Noting = this; }
LineRequests::~LineRequests() { Noting = nullptr; }

void NoteLineRequest(const PtyIndicator::LineSettings& Asked) {
  if (LineRequests* Requests = Noting) Requests->FMade.push_back(Asked);
}

extern "C" int ioctl(int Fd, unsigned long Request, ...) noexcept {
  va_list Arguments;
  va_start(Arguments, Request);
  void* Argument = va_arg(Arguments, void*);
  va_end(Arguments);
  if (Request == TCSETS2) NoteLineRequest(Decoded(*static_cast<const termios2*>(Argument)));
  return static_cast<int>(syscall(SYS_ioctl, Fd, Request, Argument));
}
