#pragma once
// A scale's serial port on the hub's event loop, per system: opened exclusively with its
// line settings, read and written through Asio, and closed so anyone may open it again.

#include <string>
#include <system_error>

#include "hub/asio.h"
#include "hub/line_settings.h"

namespace hub {

class SerialPort {
 public:
#ifdef _WIN32
  using Stream = asio::serial_port;
#else
  // Linux opens the device and sets the line itself (termios2); Asio only moves bytes.
  using Stream = asio::posix::stream_descriptor;
#endif

  explicit SerialPort(asio::io_context& io) : stream_(io) {}
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { Close(); }

  // Opens Path exclusively with Settings. The error is the system's.
  std::error_code Open(const std::string& path, const LineSettings& settings);
  // Gives the device back for anyone to open; pending reads and writes end aborted.
  void Close();
  bool IsOpen() const;

  // The stream to read and write; the loop watches the port again if Unwatch stopped it.
  Stream& Watched();
  // Until the next Watched(), the loop is not woken by the port's input: a terminal wakes
  // epoll for every byte that arrives, whether or not a read waits. Only while no read or
  // write is pending. Where the system completes only the reads asked for, nothing to do.
  void Unwatch();

 private:
  Stream stream_;
#ifndef _WIN32
  int unwatched_ = -1;  // the open descriptor, while the loop does not watch it
#endif
};

}  // namespace hub
