#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hub/serve/mqtt_socket.h"

namespace hub::serve {

// A duplicate descriptor of the same socket.
void WatchLibrarySocket(int library_socket, asio::ip::tcp::socket& watch,
                        boost::system::error_code& error) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(library_socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    error.assign(errno, boost::system::system_category());
    return;
  }
  const int copy = ::dup(library_socket);
  if (copy < 0) {
    error.assign(errno, boost::system::system_category());
    return;
  }
  watch.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), copy,
               error);
  if (error) ::close(copy);
}

bool ReadableNow(asio::ip::tcp::socket& watch) {
  pollfd watched{watch.native_handle(), POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

std::string LibraryErrnoText(int number) { return std::strerror(number); }

}  // namespace hub::serve
