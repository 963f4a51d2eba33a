#pragma once
// What an HTTP session needs of its stream beyond reading and writing: time limits, ending
// the connection, and giving it up to the WebSocket stream. A network connection offers all
// of them; each other stream a session runs on (an in-memory one, in the fuzz targets)
// gets a specialisation of its own, kept beside its only user, so the session has no
// #ifdef and production code never sees that stream's header.

#include <chrono>
#include <memory>

#include "hub/serve/api_routes.h"
#include "hub/serve/beast.h"

namespace hub::serve {

template <class Stream>
struct SessionStream;

template <>
struct SessionStream<beast::tcp_stream> {
  static void ExpireAfter(beast::tcp_stream& stream, std::chrono::steady_clock::duration time) {
    stream.expires_after(time);
  }

  // Whatever the session waits for ends with operation_aborted.
  static void Cancel(beast::tcp_stream& stream) { stream.cancel(); }

  // The client reads what was sent, then its end of file.
  static void Close(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream.close();
  }

  // False once the connection has been given up to the WebSocket stream.
  static bool Kept(beast::tcp_stream& stream) { return stream.socket().is_open(); }

  // The stream takes the bare socket; the HTTP session's time limits end here.
  static ApiRoutes::TakeOver TakeOver(beast::tcp_stream& stream,
                                      std::shared_ptr<const void> ticket) {
    return [&stream, ticket = std::move(ticket)] {
      stream.expires_never();
      return HandedOver{stream.release_socket(), ticket};
    };
  }
};

}  // namespace hub::serve
