// Asio brings in winsock2.h, which must come before windows.h.
#include "hub/serial/serial_port.h"

#include <windows.h>

#include <utility>

namespace hub {
namespace {

void StoreInto(const LineSettings& settings, DCB& dcb) {
  static constexpr BYTE kParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  static constexpr BYTE kStop[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
  dcb.BaudRate = settings.speed;
  dcb.ByteSize = static_cast<BYTE>(settings.data_bits);
  dcb.Parity = kParity[static_cast<int>(settings.parity)];
  dcb.fParity = settings.parity != Parity::none;
  dcb.StopBits = kStop[static_cast<int>(settings.stop_bits)];
  dcb.fBinary = TRUE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  const bool hardware = settings.flow == FlowControl::rts_cts;
  const bool software = settings.flow == FlowControl::xon_xoff;
  dcb.fOutxCtsFlow = hardware;
  dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutX = software;  // stop sending on XOFF from the device
  dcb.fInX = software;   // send XOFF when our input queue fills
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
}

}  // namespace

SerialPort::SerialPort(asio::io_context& io) : stream_(io) {}

SerialPort::~SerialPort() { Close(); }

std::error_code SerialPort::Open(const std::string& path, const LineSettings& settings) {
  Close();
  auto& port = stream_;
  boost::system::error_code opened;
  port.open(path, opened);
  if (opened) return std::error_code(opened.value(), std::system_category());
  const HANDLE handle = port.native_handle();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool done = GetCommState(handle, &dcb);
  if (done) {
    StoreInto(settings, dcb);
    done = SetCommState(handle, &dcb);
  }
  if (!done) {
    const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
    boost::system::error_code ignored;
    port.close(ignored);
    return error;
  }
  return {};
}

void SerialPort::Close() {
  boost::system::error_code ignored;
  stream_.close(ignored);
}

bool SerialPort::IsOpen() const { return stream_.is_open(); }

// Windows completes only the reads asked for: an idle port costs nothing.
void SerialPort::ReadSome(asio::mutable_buffer into, ReadHandler done) {
  stream_.async_read_some(into, std::move(done));
}

void SerialPort::Write(asio::const_buffer bytes, WriteHandler done) {
  asio::async_write(stream_, bytes,
                    [done = std::move(done)](const boost::system::error_code& error, std::size_t) {
                      done(error);
                    });
}

void SerialPort::DiscardInput() {
  if (stream_.is_open()) PurgeComm(stream_.native_handle(), PURGE_RXCLEAR);
}

}  // namespace hub
