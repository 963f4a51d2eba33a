#include "hub/serial/serial_descriptor_posix.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "serial_device.h"
#include "hub/serial/termios2_settings.h"

namespace hub {

int OpenSerialDescriptor(const std::string& path, const LineSettings& settings,
                         std::error_code& error) {
  const auto fail = [&error](int code) {
    error = std::error_code(code, std::system_category());
    return -1;
  };
  termios2 tio;
  const int fd = OpenExclusiveSerialDevice(path, tio);
  if (fd < 0) return fail(errno);
  ApplyToTermios2(settings, tio);
  if (ioctl(fd, TCSETS2, &tio) != 0) {
    const int code = errno;
    ReleaseExclusiveSerialDevice(fd);
    close(fd);
    return fail(code);
  }
  error.clear();
  return fd;
}

}  // namespace hub
