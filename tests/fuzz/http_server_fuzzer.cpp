// The hub's HTTP server whole, as a client on the loopback address meets it: Beast's parser,
// the guard, the routes, and for /api/stream the upgrade and then the client's WebSocket
// frames. One hub serves every input: "dock", streaming on a pseudo-terminal with a stable
// reading and a tare command, and "yard", whose port cannot be opened (lost)
// (served_hub.h).
//
// Input: byte 0 is the size of each write (0: all in one), the rest is what the client sends.
// The server runs between writes until it has nothing left to do, as it would between a
// client's packets; after the last the client shuts its sending side. The server must then
// close the connection, or the input is reported: an end of file it does not act on is a
// connection that stays open for ever.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "hub/serve/http_server.h"
#include "tests/fuzz/served_hub.h"

namespace {

using namespace std::chrono_literals;

struct Served : ServedHub {
  std::unique_ptr<hub::serve::HttpServer> server;
  asio::ip::tcp::endpoint endpoint;
};

// Never destroyed: the loop's pending handlers refer to it until the process ends.
Served* served = nullptr;

[[noreturn]] void Fail(const char* what) { FuzzFail("http_server_fuzzer", what); }

// Reads and discards what the server sent, without waiting; true once it has closed.
bool Drain(asio::ip::tcp::socket& client) {
  std::array<char, 16 * 1024> sink;
  for (;;) {
    boost::system::error_code error;
    client.read_some(asio::buffer(sink), error);
    if (error == asio::error::would_block) return false;
    if (error) return true;  // its end of file, or a reset
  }
}

// Writes all of Bytes, the server taking each piece the socket takes before the next; false
// once the server has closed the connection.
bool Send(asio::ip::tcp::socket& client, std::string_view bytes) {
  while (!bytes.empty()) {
    boost::system::error_code error;
    const std::size_t sent = client.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (error && error != asio::error::would_block) return false;
    bytes.remove_prefix(sent);
    Settle(served->io);
    Drain(client);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  served = new Served;
  Served& s = *served;
  hub::ServerConfig config;
  config.listen = "127.0.0.1:0";
  config.token = "fuzz-token";
  config.allow_origins = {"http://shop.example"};
  s.server = std::make_unique<hub::serve::HttpServer>(s.io, s.hub, config);
  const std::string url = s.server->Url();  // "http://127.0.0.1:PORT/"
  const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
  s.endpoint = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port);
  s.hub.Subscribe(*s.server);
  s.server->Start();
  s.Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Served& s = *served;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t step = data[0] == 0 ? rest.size() : data[0];

  asio::ip::tcp::socket client(s.io);
  client.connect(s.endpoint);  // completed by the kernel from the backlog, accepted by the loop
  client.non_blocking(true);
  bool server_open = true;
  while (server_open && !rest.empty()) {
    server_open = Send(client, rest.substr(0, step));
    rest.remove_prefix(std::min(step, rest.size()));
  }
  boost::system::error_code ignored;
  client.shutdown(asio::socket_base::shutdown_send, ignored);

  // Until the server closes. When it has nothing to do, a stable reading comes, which
  // answers what waits for one (a capture, the stream). Idle for 100 ms even so, or busy
  // for 10 s, it will not close: that is the finding.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  int idle_ms = 0;
  while (!Drain(client)) {
    if (idle_ms == 100 || std::chrono::steady_clock::now() > give_up)
      Fail("the server kept the connection open after the client's end of file");
    if (s.io.poll() > 0) {
      idle_ms = 0;
      continue;
    }
    s.server->OnReading(*s.dock, *s.dock->Latest());
    idle_ms = s.io.run_one_for(1ms) > 0 ? 0 : idle_ms + 1;
  }
  // A reset rather than a close, so no port of the client's lingers in TIME_WAIT.
  client.set_option(asio::socket_base::linger(true, 0), ignored);
  client.close(ignored);
  Settle(s.io);

  s.DrainIndicator();
  return 0;
}
