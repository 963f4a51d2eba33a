#pragma once
// The hub's HTTP server: accepts connections on the hub's loop, reads each request within
// size and time limits, passes it through the guard to the routes or, for /api/stream, to a
// WebSocket client; and it is the consumer that feeds readings and state changes to both.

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
  std::chrono::seconds idle{30};
  std::size_t connections = 256;
};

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

 private:
  void Accept();
  // After a failed accept (out of descriptors, say), which would fail again at once.
  void PauseAccepting(const boost::system::error_code& error);

  Hub& hub_;
  ServerLimits limits_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_pause_;
  bool accept_failing_ = false;  // reported, and not yet accepting again
  RequestGuard guard_;
  StreamClients clients_;
  ApiRoutes routes_;
  // Every connection holds a copy; its use count less one is the number open.
  std::shared_ptr<const void> ticket_ = std::make_shared<int>(0);
};

}  // namespace hub::serve
