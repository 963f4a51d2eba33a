#pragma once
// The MQTT client library's socket as the hub's loop sees it, one file per OS: the loop
// waits on a handle of its own to the same connection, which it closes itself, while
// libmosquitto closes the socket it made whenever it sees fit.

#include <string>

#include "hub/asio.h"

namespace hub::serve {

// Makes Watch a handle of the loop's own to the library's socket (LibrarySocket, as
// mosquitto_socket gives it).
void WatchLibrarySocket(int library_socket, asio::ip::tcp::socket& watch,
                        boost::system::error_code& error);

// Whether the socket holds bytes, its end or an error to read, without waiting.
bool ReadableNow(asio::ip::tcp::socket& watch);

// The text of the error number libmosquitto leaves in errno.
std::string LibraryErrnoText(int number);

}  // namespace hub::serve
