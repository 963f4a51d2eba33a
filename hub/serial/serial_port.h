#pragma once
// hub/serial/ holds the hub's serial ports: finding them (sysfs and by-id links; SetupAPI),
// naming them, opening them with their line settings, pacing reads, and probing an unknown
// device's line (with scale/'s decoders). Below the core: it knows nothing of the hub's
// links or its configuration.
//
// A scale's serial port on the hub's event loop, per system: opened exclusively with its
// line settings, read and written on the loop, and closed so anyone may open it again.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "hub/asio.h"
#include "hub/serial/line_settings.h"

namespace hub {

class SerialPort {
 public:
  using ReadHandler = std::function<void(const boost::system::error_code&, std::size_t)>;
  using WriteHandler = std::function<void(const boost::system::error_code&)>;

  explicit SerialPort(asio::io_context& io);
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens Path exclusively with Settings. The error is the system's.
  std::error_code Open(const std::string& path, const LineSettings& settings);
  // Gives the device back for anyone to open; a pending read or write ends aborted.
  void Close();
  bool IsOpen() const;
  // The bytes that have come, or, when none have, the first to come. One read at a time;
  // Done runs on the loop, never within the call.
  void ReadSome(asio::mutable_buffer into, ReadHandler done);
  // All of Bytes, which stay valid until Done. One write at a time; Done runs on the loop.
  void Write(asio::const_buffer bytes, WriteHandler done);
  // Drops what the device has sent and no one has read yet.
  void DiscardInput();

 private:
#ifdef _WIN32
  asio::serial_port stream_;
#else
  // A terminal wakes epoll for every byte that arrives, whether or not a read waits, and
  // registering it with the loop only while a read waits costs three system calls a frame.
  // So the loop never sees the device: the port has an epoll set of its own, which holds
  // the device armed for one wake-up at a time (EPOLLONESHOT) while a read or write waits,
  // and which the loop watches. Arming again is one EPOLL_CTL_MOD.

  // The read's or the write's result, or nothing while the device has no bytes or room.
  std::optional<std::pair<boost::system::error_code, std::size_t> > ReadNow();
  std::optional<boost::system::error_code> WriteNow();
  // Has the loop wake Ready when the device can take what waits.
  void Arm();
  void Ready();
  void FailWaiting(const boost::system::error_code& error);

  asio::io_context& io_;
  int device_ = -1;
  asio::posix::stream_descriptor readiness_;  // the port's epoll set, on the loop
  bool waiting_ = false;                      // the loop watches readiness_ for us
  unsigned armed_ = 0;                        // the events the device is armed for, 0: none
  asio::mutable_buffer read_into_;
  ReadHandler read_done_;
  asio::const_buffer write_left_;
  WriteHandler write_done_;
  // Which opening a wait of readiness_ belongs to; a wait left on the loop by an earlier
  // opening, or by a port that is gone, does nothing.
  const std::shared_ptr<unsigned> opening_ = std::make_shared<unsigned>(0);
#endif
};

}  // namespace hub
