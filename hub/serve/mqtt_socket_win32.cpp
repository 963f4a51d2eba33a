#include <winsock2.h>

#include <cstring>

#include "hub/serve/mqtt_socket.h"

namespace hub::serve {

// Winsock's counterpart of dup(): another handle to the same socket, closed on its own.
// Asio ties it to the loop's completion port, and a wait on it is a zero-byte overlapped
// receive (or a select for room to write), so it never takes the library's bytes.
void WatchLibrarySocket(int library_socket, asio::ip::tcp::socket& watch,
                        boost::system::error_code& error) {
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(static_cast<SOCKET>(library_socket), ::GetCurrentProcessId(), &info) !=
      0) {
    error.assign(::WSAGetLastError(), boost::system::system_category());
    return;
  }
  const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                                   &info, 0, WSA_FLAG_OVERLAPPED);
  if (copy == INVALID_SOCKET) {
    error.assign(::WSAGetLastError(), boost::system::system_category());
    return;
  }
  watch.assign(info.iAddressFamily == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), copy,
               error);
  if (error) ::closesocket(copy);
}

bool ReadableNow(asio::ip::tcp::socket& watch) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(watch.native_handle(), &readable);
  timeval now{0, 0};
  return ::select(0, &readable, nullptr, nullptr, &now) > 0;
}

// libmosquitto puts WSAGetLastError() in errno for what the network refused, the C
// library's numbers for the rest.
std::string LibraryErrnoText(int number) {
  if (number >= WSABASEERR) return boost::system::system_category().message(number);
  return std::strerror(number);
}

}  // namespace hub::serve
