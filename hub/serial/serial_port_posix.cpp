#include "hub/serial/serial_port.h"

#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "hub/serial/serial_descriptor_posix.h"
#include "serial_device.h"

namespace hub {
namespace {

boost::system::error_code LastError() {
  return boost::system::error_code(errno, boost::system::system_category());
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

SerialPort::SerialPort(asio::io_context& io) : io_(io), readiness_(io) {}

SerialPort::~SerialPort() { Close(); }

std::error_code SerialPort::Open(const std::string& path, const LineSettings& settings) {
  Close();
  std::error_code error;
  const int device = OpenSerialDescriptor(path, settings, error);
  if (device < 0) return error;
  const int set = epoll_create1(EPOLL_CLOEXEC);
  // Added disarmed; a device already hung up is reported even so, and that report is taken
  // at once so that it cannot stand in for a later wake-up.
  epoll_event disarmed{};
  disarmed.events = EPOLLONESHOT;
  epoll_event taken{};
  if (set < 0 || epoll_ctl(set, EPOLL_CTL_ADD, device, &disarmed) != 0 ||
      epoll_wait(set, &taken, 1, 0) < 0) {
    error = std::error_code(errno, std::system_category());
  } else {
    boost::system::error_code assigned;
    readiness_.assign(set, assigned);
    if (!assigned) {
      device_ = device;
      ++*opening_;
      return {};
    }
    error = std::error_code(assigned.value(), std::system_category());
  }
  if (set >= 0) ::close(set);
  ReleaseExclusiveSerialDevice(device);
  ::close(device);
  return error;
}

void SerialPort::Close() {
  if (device_ < 0) return;
  ReleaseExclusiveSerialDevice(device_);
  ::close(device_);
  device_ = -1;
  boost::system::error_code ignored;
  readiness_.close(ignored);
  waiting_ = false;
  armed_ = 0;
  FailWaiting(asio::error::operation_aborted);
}

// The waiting read and write end with Error, on the loop.
void SerialPort::FailWaiting(const boost::system::error_code& error) {
  if (read_done_)
    asio::post(io_, [done = std::exchange(read_done_, nullptr), error] { done(error, 0); });
  if (write_done_)
    asio::post(io_, [done = std::exchange(write_done_, nullptr), error] { done(error); });
}

bool SerialPort::IsOpen() const { return device_ >= 0; }

void SerialPort::ReadSome(asio::mutable_buffer into, ReadHandler done) {
  read_into_ = into;
  read_done_ = std::move(done);
  if (const auto result = ReadNow()) {
    asio::post(io_, [done = std::exchange(read_done_, nullptr), result = *result] {
      done(result.first, result.second);
    });
    return;
  }
  Arm();
}

void SerialPort::Write(asio::const_buffer bytes, WriteHandler done) {
  write_left_ = bytes;
  write_done_ = std::move(done);
  if (const auto result = WriteNow()) {
    asio::post(io_,
               [done = std::exchange(write_done_, nullptr), result = *result] { done(result); });
    return;
  }
  Arm();
}

void SerialPort::DiscardInput() {
  if (device_ >= 0) tcflush(device_, TCIFLUSH);
}

std::optional<std::pair<boost::system::error_code, std::size_t>> SerialPort::ReadNow() {
  if (device_ < 0) return std::pair{asio::error::bad_descriptor, std::size_t{0}};
  ssize_t size;
  do {
    size = ::read(device_, read_into_.data(), read_into_.size());
  } while (size < 0 && errno == EINTR);
  if (size > 0) return std::pair{boost::system::error_code(), static_cast<std::size_t>(size)};
  if (size == 0) return std::pair{asio::error::eof, std::size_t{0}};
  if (WouldBlock()) return std::nullopt;
  return std::pair{LastError(), std::size_t{0}};
}

std::optional<boost::system::error_code> SerialPort::WriteNow() {
  if (device_ < 0) return asio::error::bad_descriptor;
  while (write_left_.size() > 0) {
    const ssize_t size = ::write(device_, write_left_.data(), write_left_.size());
    if (size > 0) {
      write_left_ += static_cast<std::size_t>(size);
    } else if (size < 0 && errno != EINTR) {
      if (WouldBlock()) return std::nullopt;
      return LastError();
    }
  }
  return boost::system::error_code();
}

void SerialPort::Arm() {
  const unsigned wanted = (read_done_ ? EPOLLIN : 0u) | (write_done_ ? EPOLLOUT : 0u);
  if (wanted == 0 || device_ < 0) return;
  if (!waiting_) {
    waiting_ = true;
    readiness_.async_wait(asio::posix::stream_descriptor::wait_read,
                          [this, opening = std::weak_ptr<const unsigned>(opening_),
                           number = *opening_](const boost::system::error_code& error) {
                            const auto current = opening.lock();
                            if (!current || *current != number) return;
                            waiting_ = false;
                            if (!error) Ready();
                          });
  }
  if (armed_ == wanted) return;
  epoll_event event{};
  event.events = wanted | EPOLLONESHOT;
  if (epoll_ctl(readiness_.native_handle(), EPOLL_CTL_MOD, device_, &event) != 0)
    return FailWaiting(LastError());  // out of memory: better a failed read than none
  armed_ = wanted;
}

void SerialPort::Ready() {
  epoll_event event{};
  // Taking the event disarms the device until it is armed again.
  if (epoll_wait(readiness_.native_handle(), &event, 1, 0) == 1) armed_ = 0;
  if (read_done_) {
    if (const auto result = ReadNow())
      std::exchange(read_done_, nullptr)(result->first, result->second);
  }
  // The read's handler may have closed the port, or opened it again.
  if (write_done_ && device_ >= 0) {
    if (const auto result = WriteNow()) std::exchange(write_done_, nullptr)(*result);
  }
  Arm();
}

}  // namespace hub
