#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "private_ports_directory.h"
#include "pty_indicator.h"

namespace {

[[noreturn]] void Fail(const std::string& What) {
  throw std::runtime_error(What + ": " + std::strerror(errno));
}

}  // namespace

struct PtyIndicator::Impl {
  int Number;
  int Master = -1;
  int Slave = -1;  // held so the master side never sees the line closed between opens
  std::string Link;
};

PtyIndicator::PtyIndicator(int ComNumber) : FImpl(std::make_unique<Impl>()) {
  FImpl->Number = ComNumber;
  FImpl->Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FImpl->Master < 0 || grantpt(FImpl->Master) != 0 || unlockpt(FImpl->Master) != 0)
    Fail("posix_openpt");
  const std::string SlavePath = ptsname(FImpl->Master);
  FImpl->Slave = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FImpl->Slave < 0) Fail("open " + SlavePath);

  // No echo, and a line unlike the one the program asks for (1200 7E2, XON/XOFF both ways),
  // so a test sees what opening the port changed.
  termios2 Tio;
  if (ioctl(FImpl->Slave, TCGETS2, &Tio) != 0) Fail("TCGETS2");
  Tio.c_iflag = IXON | IXOFF;
  Tio.c_oflag = 0;
  Tio.c_lflag = 0;
  Tio.c_cflag = CREAD | CLOCAL | CS7 | PARENB | CSTOPB | B1200;
  Tio.c_ispeed = Tio.c_ospeed = 1200;
  if (ioctl(FImpl->Slave, TCSETS2, &Tio) != 0) Fail("TCSETS2");

  FImpl->Link = PrivatePortsDirectory() + "/com" + std::to_string(ComNumber);
  std::filesystem::remove(FImpl->Link);
  std::filesystem::create_symlink(SlavePath, FImpl->Link);
}

PtyIndicator::~PtyIndicator() {
  std::error_code Ignored;
  std::filesystem::remove(FImpl->Link, Ignored);
  if (FImpl->Slave >= 0) close(FImpl->Slave);
  if (FImpl->Master >= 0) close(FImpl->Master);
}

std::string PtyIndicator::PortName() const { return "COM" + std::to_string(FImpl->Number); }

void PtyIndicator::Send(std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t Put = write(FImpl->Master, Bytes.data(), Bytes.size());
    if (Put < 0) {
      if (errno == EINTR) continue;
      Fail("write to pty");
    }
    Bytes.remove_prefix(static_cast<size_t>(Put));
  }
}

bool PtyIndicator::SendWithin(std::string_view Bytes, std::chrono::milliseconds Limit) {
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  // Writes that do not block, for as long as this call lasts: a full line waits in poll.
  const int Flags = fcntl(FImpl->Master, F_GETFL);
  if (Flags < 0 || fcntl(FImpl->Master, F_SETFL, Flags | O_NONBLOCK) != 0) Fail("fcntl on pty");
  bool Sent = true;
  while (!Bytes.empty()) {
    const ssize_t Put = write(FImpl->Master, Bytes.data(), Bytes.size());
    if (Put > 0) {
      Bytes.remove_prefix(static_cast<size_t>(Put));
      continue;
    }
    if (Put < 0 && errno == EINTR) continue;
    if (Put < 0 && errno != EAGAIN) {
      const int Error = errno;
      fcntl(FImpl->Master, F_SETFL, Flags);
      errno = Error;
      Fail("write to pty");
    }
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    pollfd Poll{FImpl->Master, POLLOUT, 0};
    if (Left.count() <= 0 || poll(&Poll, 1, static_cast<int>(Left.count())) <= 0) {
      Sent = false;
      break;
    }
  }
  fcntl(FImpl->Master, F_SETFL, Flags);
  return Sent;
}

std::string PtyIndicator::Receive(std::chrono::milliseconds Timeout) {
  std::string Got;
  pollfd Poll{FImpl->Master, POLLIN, 0};
  int Wait = static_cast<int>(Timeout.count());
  while (poll(&Poll, 1, Wait) > 0 && (Poll.revents & POLLIN)) {
    char Buffer[4096];
    const ssize_t N = read(FImpl->Master, Buffer, sizeof Buffer);
    if (N <= 0) break;
    Got.append(Buffer, static_cast<size_t>(N));
    Wait = 0;
  }
  return Got;
}

void PtyIndicator::HangUp() {
  // The name stays but leads where nothing ever is, before the terminal closes: a link left
  // at the terminal would name whatever pseudo-terminal gets its number next, another test's
  // included.
  const std::string Staged = FImpl->Link + ".new";
  std::filesystem::remove(Staged);
  std::filesystem::create_symlink(FImpl->Link + ".vanished", Staged);
  std::filesystem::rename(Staged, FImpl->Link);
  close(FImpl->Master);
  close(FImpl->Slave);
  FImpl->Master = FImpl->Slave = -1;
}

PtyIndicator::LineSettings PtyIndicator::ReadLineSettings() const {
  termios2 Tio;
  if (ioctl(FImpl->Master, TCGETS2, &Tio) != 0) Fail("TCGETS2");
  const tcflag_t Size = Tio.c_cflag & CSIZE;
  return LineSettings{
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
