#include <unistd.h>

#include "serial_descriptor_posix.h"
#include "serial_port_open.h"

namespace hub {

std::error_code OpenSerialPort(asio::serial_port& port, const std::string& path,
                               const LineSettings& settings) {
  std::error_code error;
  const int fd = OpenSerialDescriptor(path, settings, error);
  if (fd < 0) return error;
  boost::system::error_code assigned;
  port.assign(fd, assigned);
  if (assigned) {
    ReleaseSerialDescriptor(fd);
    ::close(fd);
    return std::error_code(assigned.value(), std::system_category());
  }
  return {};
}

void CloseSerialPort(asio::serial_port& port) {
  if (!port.is_open()) return;
  ReleaseSerialDescriptor(port.native_handle());
  boost::system::error_code ignored;
  port.close(ignored);
}

}  // namespace hub
