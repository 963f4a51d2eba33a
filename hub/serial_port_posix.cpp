#include <unistd.h>

#include "hub/serial_descriptor_posix.h"
#include "serial_device.h"
#include "hub/serial_port.h"

namespace hub {

std::error_code SerialPort::Open(const std::string& path, const LineSettings& settings) {
  Close();
  std::error_code error;
  const int fd = OpenSerialDescriptor(path, settings, error);
  if (fd < 0) return error;
  boost::system::error_code assigned;
  stream_.assign(fd, assigned);
  if (assigned) {
    ReleaseExclusiveSerialDevice(fd);
    ::close(fd);
    return std::error_code(assigned.value(), std::system_category());
  }
  return {};
}

void SerialPort::Close() {
  if (unwatched_ >= 0) {
    ReleaseExclusiveSerialDevice(unwatched_);
    ::close(unwatched_);
    unwatched_ = -1;
  }
  if (!stream_.is_open()) return;
  ReleaseExclusiveSerialDevice(stream_.native_handle());
  boost::system::error_code ignored;
  stream_.close(ignored);
}

bool SerialPort::IsOpen() const { return unwatched_ >= 0 || stream_.is_open(); }

SerialPort::Stream& SerialPort::Watched() {
  if (unwatched_ >= 0) {
    boost::system::error_code error;
    stream_.assign(unwatched_, error);
    // Registering a descriptor that was registered a moment ago fails only when the system
    // is out of memory; the read or write that follows then reports the closed stream.
    if (error) {
      ReleaseExclusiveSerialDevice(unwatched_);
      ::close(unwatched_);
    }
    unwatched_ = -1;
  }
  return stream_;
}

void SerialPort::Unwatch() {
  if (stream_.is_open()) unwatched_ = stream_.release();
}

}  // namespace hub
