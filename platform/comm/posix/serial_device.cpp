// Only the kernel's termios2 is used here (any integer speed); glibc's <termios.h> would
// clash with it.
#include "serial_device.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int OpenExclusiveSerialDevice(const std::string& Path, termios2& Current) {
  // Only terminals: opening other device kinds can have effects of its own.
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) return -1;
  if (!S_ISCHR(Info.st_mode)) {
    errno = ENOTTY;
    return -1;
  }
  const int Fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) return -1;
  int Error = 0;
  if (ioctl(Fd, TCGETS2, &Current) != 0) Error = ENOTTY;
  else if (flock(Fd, LOCK_EX | LOCK_NB) != 0)  // held by another opener, root included
    Error = errno == EWOULDBLOCK ? EBUSY : errno;
  else if (ioctl(Fd, TIOCEXCL) != 0) Error = errno;
  if (Error != 0) {
    // No mark of ours to clear: one that is set belongs to the opener holding the device.
    close(Fd);
    errno = Error;
    return -1;
  }
  return Fd;
}

void ReleaseExclusiveSerialDevice(int Fd) { ioctl(Fd, TIOCNXCL); }

void MakeRawLine(termios2& Tio, unsigned DataBits) {
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  Tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL |
                   IXON | IXOFF | IXANY | INPCK);
  Tio.c_oflag &= ~OPOST;
  Tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  Tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  Tio.c_cflag |= CREAD | CLOCAL | kSizes[DataBits - 5];
  Tio.c_cc[VMIN] = 1;
  Tio.c_cc[VTIME] = 0;
}
