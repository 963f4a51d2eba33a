#pragma once
// The hub's HTTP server: accepts connections on the hub's loop, reads each request within
// size and time limits, and passes it through the guard to the routes, which answer it or,
// for /api/stream, take the connection over; and it is the consumer that feeds readings and
// state changes to them. Stopped, it ends every connection within a short time and leaves
// nothing of its own on the loop.

#include <chrono>
#include <memory>
#include <string>

#include "hub/serve/api_routes.h"
#include "hub/serve/beast.h"
#include "hub/config.h"
#include "hub/hub.h"
#include "hub/serve/request_guard.h"
#include "hub/serve/websocket_stream.h"

namespace hub::serve {

struct ServerLimits {
  std::size_t header_bytes = 8 * 1024;
  std::size_t body_bytes = 4 * 1024;
  // A new connection's first request must have come whole within Head; each further one
  // on a kept-alive connection within Idle of the answer before it.
  std::chrono::steady_clock::duration head = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idle = std::chrono::seconds(30);
  StreamClient::KeepAlive stream;
  // Connections open at most, stream clients included. At the limit, the connection that
  // has waited longest for a request is closed to let a new one in.
  std::size_t connections = 256;
  // Once the server stops, the time a connection has to take its last answer, or a stream
  // client to answer the close frame, before it is closed.
  std::chrono::steady_clock::duration closing = std::chrono::milliseconds(500);
  // A spell of failing accepts (out of descriptors, say) is over once accepting has worked
  // and none has failed for this long: a sustained overload, where a few accepts get
  // through between failures, is one spell, said once.
  std::chrono::steady_clock::duration accept_calm = std::chrono::seconds(5);
};

// Connections that may open at most with Descriptors open files allowed to the process,
// after what the scales, their logs and the hub itself need.
std::size_t ConnectionLimit(std::size_t descriptors, std::size_t scales);

// The server's HTTP connections, shared with them (http_session.h).
template <class Stream>
struct HttpSessions;

class HttpServer : public Consumer {
 public:
  // Binds and listens. Throws ConfigError for an address that cannot be listened on, or a
  // non-loopback one while no token is configured. Records, when kept, must outlive the
  // loop's run.
  HttpServer(asio::io_context& io, Hub& hub, const ServerConfig& config, ServerLimits limits = {},
             records::Records* records = nullptr);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Start();
  // Stops accepting. A request being read is let go; an answer being written, or still to
  // come (a capture, answered now), is a connection's last; stream clients are told the
  // server is going away. Each connection has the closing time, then it is closed.
  void Stop();
  // "http://127.0.0.1:8737/", with the port really listened on.
  std::string Url() const;

  void OnReading(const ScaleChannel& scale, const scale::Reading& reading) override;
  void OnStateChange(const ScaleChannel& scale) override;

 private:
  void Accept();
  // Serves an accepted connection, or refuses it when every slot is busy.
  void Admit(asio::ip::tcp::socket socket);
  // After a failed accept (out of descriptors, say), which would fail again at once.
  void PauseAccepting(const boost::system::error_code& error);
  // An accept worked: during a spell of failures, the spell ends once calm lasts.
  void Accepted();
  void EndSpellWhenCalm();
  bool MakeRoom();

  ServerLimits limits_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_pause_;
  asio::steady_timer accept_calm_;
  // A spell of failing accepts: reported once, and over when accepting has worked for the
  // calm time since the last failure.
  bool accept_failing_ = false;
  bool calm_awaited_ = false;  // accept_calm_ is set
  std::chrono::steady_clock::time_point last_accept_failure_, last_accept_;
  bool stopped_ = false;
  RequestGuard guard_;
  ApiRoutes routes_;
  // Shared with the sessions, which may outlive the server as the loop ends.
  const std::shared_ptr<HttpSessions<beast::tcp_stream>> sessions_;
  // Every connection holds a copy; its use count less one is the number open.
  std::shared_ptr<const void> ticket_ = std::make_shared<int>(0);
};

}  // namespace hub::serve
