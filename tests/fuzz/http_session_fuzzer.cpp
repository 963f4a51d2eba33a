// The hub's HTTP connection handling as the server runs it, on Beast's in-memory stream
// instead of a socket: the session reading each request within the limits (Beast's
// parser), the request guard, and every route, captures and commands included. With no
// socket and no waiting it runs thousands of inputs a second. An upgrade of /api/stream has
// no socket to take over here and is refused (501); fuzz_http_server reaches the stream.
//
// Input, as fuzz_http_server's (their corpora serve both): byte 0 is the size of each write
// (0: all in one), the rest is what the client sends; but at most eight writes, the last
// taking the rest, since each write costs turns of the loop and most of an input's time.
// The loop runs between writes until it has nothing left to do; after the last the client
// closes its end. Then the session must
// end, once the captures it waits for are answered by a stable reading; all it sent must
// parse as HTTP responses, none after one that closes the connection and none a 500 (a
// route that threw); and it must have left the server's lists.
#include <boost/beast/_experimental/test/stream.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hub/serve/http_session.h"
#include "tests/fuzz/served_hub.h"

namespace hub::serve {

// In memory nothing times out (the target ends each input itself) and there is no socket
// to give up.
template <>
struct SessionStream<beast::test::stream> {
  static void ExpireAfter(beast::test::stream&, std::chrono::steady_clock::duration) {}
  static void Cancel(beast::test::stream& stream) { stream.close(); }
  static void Close(beast::test::stream& stream) { stream.close(); }
  static bool Kept(beast::test::stream&) { return true; }
  static ApiRoutes::TakeOver TakeOver(beast::test::stream&, std::shared_ptr<const void>) {
    return {};
  }
};

}  // namespace hub::serve

namespace {

using hub::serve::HttpSessions;
using InMemorySession = hub::serve::BasicHttpSession<beast::test::stream>;

// What a server holds for its sessions, beside the served hub; the guard's address is the
// one a server on 127.0.0.1:8737 would have.
struct Server : ServedHub {
  hub::serve::ServerLimits limits;
  hub::serve::RequestGuard guard{
      hub::serve::GuardSettings{"127.0.0.1", 8737, false, "fuzz-token", {"http://shop.example"}}};
  hub::serve::ApiRoutes routes{io, hub, guard, limits.stream};
  std::shared_ptr<HttpSessions<beast::test::stream>> sessions =
      std::make_shared<HttpSessions<beast::test::stream>>();
  std::shared_ptr<const void> ticket = std::make_shared<int>(0);
};

// Never destroyed: the loop's pending handlers refer to it until the process ends.
Server* server = nullptr;

[[noreturn]] void Fail(const char* what) { FuzzFail("http_session_fuzzer", what); }

// Every answer a well-formed response; none after one that ends the connection.
void CheckAnswers(std::string_view bytes) {
  while (!bytes.empty()) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    beast::error_code error;
    while (!parser.is_done()) {
      const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), error);
      bytes.remove_prefix(used);
      if (error && error != http::error::need_more) Fail("an answer is not a well-formed response");
      if (used == 0 && !parser.is_done()) {
        // Only a body that runs to the connection's end may stop short of the bytes.
        parser.put_eof(error);
        if (error) Fail("an answer is cut short");
      }
    }
    const auto& response = parser.get();
    if (response.result() == http::status::internal_server_error)
      Fail("a request failed inside the server (500)");
    if (response[http::field::server] != "indicator-hub" ||
        response["X-Content-Type-Options"] != "nosniff")
      Fail("an answer lacks the server's headers");
    if (!response.keep_alive() && !bytes.empty())
      Fail("the session answered after a response that closes the connection");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  server = new Server;
  server->Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Server& s = *server;
  asio::io_context& io = s.io;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t step = data[0] == 0 ? rest.size() : data[0];

  beast::test::stream server_end(io), client(io);
  client.connect(server_end);
  auto session = std::make_shared<InMemorySession>(std::move(server_end), s.limits, s.guard,
                                                   s.routes, s.sessions, s.ticket);
  const std::weak_ptr<InMemorySession> open = session;
  session->Start();
  session.reset();

  constexpr int kWrites = 8;
  for (int write = 1; !rest.empty(); ++write) {
    const std::size_t piece = write == kWrites ? rest.size() : std::min(step, rest.size());
    beast::error_code closed;
    client.write_some(asio::buffer(rest.data(), piece), closed);
    if (closed) break;
    rest.remove_prefix(piece);
    Settle(io);
  }
  client.close();
  Settle(io);

  // A session still open waits for a stable reading (a capture): each one that comes must
  // bring an answer, or the session will never end.
  while (!open.expired()) {
    const std::size_t sent = client.buffer().size();
    s.routes.OnReading(*s.dock, *s.dock->Latest());
    Settle(io);
    if (!open.expired() && client.buffer().size() == sent)
      Fail("the session kept the connection open after the client's end of file");
  }
  if (!s.sessions->open.empty() || !s.sessions->waiting.empty() || s.ticket.use_count() != 1)
    Fail("a session that ended is still counted by the server");

  CheckAnswers(beast::buffers_to_string(client.buffer().data()));
  s.DrainIndicator();
  return 0;
}
