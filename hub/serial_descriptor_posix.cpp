#include "serial_descriptor_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "termios2_settings.h"

namespace hub {

int OpenSerialDescriptor(const std::string& path, const LineSettings& settings,
                         std::error_code& error) {
  const auto fail = [&error](int code) {
    error = std::error_code(code, std::system_category());
    return -1;
  };
  // Only terminals: opening other device kinds can have effects of its own.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return fail(errno);
  if (!S_ISCHR(info.st_mode)) return fail(ENOTTY);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  termios2 tio;
  int code = 0;
  if (ioctl(fd, TCGETS2, &tio) != 0)
    code = ENOTTY;
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0)  // held by another opener, root included
    code = errno == EWOULDBLOCK ? EBUSY : errno;
  else if (ioctl(fd, TIOCEXCL) != 0)
    code = errno;
  else {
    ApplyToTermios2(settings, tio);
    if (ioctl(fd, TCSETS2, &tio) != 0) code = errno;
  }
  if (code != 0) {
    ReleaseSerialDescriptor(fd);
    close(fd);
    return fail(code);
  }
  error.clear();
  return fd;
}

void ReleaseSerialDescriptor(int fd) { ioctl(fd, TIOCNXCL); }

}  // namespace hub
