#pragma once
// The hub's HTTP server: accepts connections on the hub's loop, reads each request within
// size and time limits, passes it through the guard to the routes or, for /api/stream, to a
// WebSocket client; and it is the consumer that feeds readings and state changes to both.

#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "api_routes.h"
#include "beast.h"
#include "config.h"
#include "hub.h"
#include "request_guard.h"
#include "websocket_stream.h"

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
};

// Connections that may open at most with Descriptors open files allowed to the process,
// after what the scales, their logs and the hub itself need.
std::size_t ConnectionLimit(std::size_t descriptors, std::size_t scales);

class HttpSession;
// Connections waiting for a request, the longest waiting first.
using WaitingSessions = std::list<std::weak_ptr<HttpSession>>;

class HttpServer : public Consumer {
 public:
  // Binds and listens. Throws ConfigError for an address that cannot be listened on, or a
  // non-loopback one while no token is configured.
  HttpServer(asio::io_context& io, Hub& hub, const ServerConfig& config, ServerLimits limits = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Start();
  void Stop();
  // "http://127.0.0.1:8737/", with the port really listened on.
  std::string Url() const;

  void OnReading(const ScaleChannel& scale, const scale::Reading& reading) override;
  void OnStateChange(const ScaleChannel& scale) override;

  // What a new client of /api/stream is sent first: each wanted scale's state and latest reading.
  std::vector<std::string> Greeting(const std::optional<std::string>& scale) const;
  // Hands a request that passed the guard on to the stream (taking the connection), or to
  // the routes, which answer through Respond.
  void Dispatch(beast::tcp_stream& stream, Request&& request, std::shared_ptr<const void> ticket,
                ApiRoutes::Respond respond);
  const RequestGuard& Guard() const { return guard_; }
  const ServerLimits& Limits() const { return limits_; }
  // Shared with the sessions, which may outlive the server as the loop ends.
  const std::shared_ptr<WaitingSessions>& Waiting() const { return waiting_; }

 private:
  void Accept();
  // After a failed accept (out of descriptors, say), which would fail again at once.
  void PauseAccepting(const boost::system::error_code& error);
  bool MakeRoom();

  Hub& hub_;
  ServerLimits limits_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_pause_;
  bool accept_failing_ = false;  // reported, and not yet accepting again
  RequestGuard guard_;
  StreamClients clients_;
  std::shared_ptr<WaitingSessions> waiting_ = std::make_shared<WaitingSessions>();
  ApiRoutes routes_;
  // Every connection holds a copy; its use count less one is the number open.
  std::shared_ptr<const void> ticket_ = std::make_shared<int>(0);
};

}  // namespace hub::serve
