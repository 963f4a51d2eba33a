#include "hub/serve/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "hub/host_port.h"
#include "hub/serve/http_session.h"

namespace hub::serve {

// The server's connections are TCP ones; sessions on other streams are the fuzz targets'.
using HttpSession = BasicHttpSession<beast::tcp_stream>;

namespace {

asio::ip::tcp::endpoint ListenEndpoint(const std::string& listen) {
  if (auto parsed = ParseHostPort(listen); parsed && parsed->port) {
    if (parsed->host == "localhost") parsed->host = "127.0.0.1";
    boost::system::error_code error;
    const auto address = asio::ip::make_address(parsed->host, error);
    if (!error) return {address, *parsed->port};
  }
  throw ConfigError("[server] listen: '" + listen +
                    "' must be an IP address and port, as in 127.0.0.1:8737");
}

std::string HostText(const asio::ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

}  // namespace

std::size_t ConnectionLimit(std::size_t descriptors, std::size_t scales) {
  // A scale takes its port, the port's epoll set and its log file; the hub, its listener,
  // loop, MQTT and whatever a library opens take a few dozen. Each connection then costs up
  // to a stream client's queue of memory, so there is a ceiling whatever the system allows.
  const std::size_t reserved = 64 + 3 * scales;
  constexpr std::size_t kFewest = 16, kMost = 512;
  return std::clamp(descriptors > reserved ? descriptors - reserved : 0, kFewest, kMost);
}

HttpServer::HttpServer(asio::io_context& io, Hub& hub, const ServerConfig& config,
                       ServerLimits limits, records::Records* records)
    : limits_(limits),
      acceptor_(io),
      accept_pause_(io),
      accept_calm_(io),
      guard_(GuardSettings{}),
      routes_(io, hub, guard_, limits.stream, records),
      sessions_(std::make_shared<HttpSessions<beast::tcp_stream>>()) {
  const auto endpoint = ListenEndpoint(config.listen);
  if (!endpoint.address().is_loopback() && config.token.empty())
    throw ConfigError("[server] listen: '" + config.listen +
                      "' is not a loopback address: set [server] token to listen there");
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  // For the connections taken after an accept without waiting (Accept).
  if (!error) acceptor_.non_blocking(true, error);
  if (error)
    throw ConfigError("[server] listen: cannot listen on " + config.listen + ": " +
                      error.message());
  guard_ = RequestGuard(
      GuardSettings{HostText(endpoint.address()), acceptor_.local_endpoint().port(),
                    endpoint.address().is_unspecified(), config.token, config.allow_origins});
}

std::string HttpServer::Url() const {
  const auto endpoint = acceptor_.local_endpoint();
  return "http://" + HostText(endpoint.address()) + ":" + std::to_string(endpoint.port()) + "/";
}

void HttpServer::Start() { Accept(); }

void HttpServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  accept_calm_.cancel();
  // The sessions first, so that the answers the routes give now are their last.
  std::vector<std::shared_ptr<HttpSession>> open;
  for (const auto& weak : sessions_->open)
    if (auto session = weak.lock()) open.push_back(std::move(session));
  for (const auto& session : open) session->Stop();
  routes_.Stop(limits_.closing);
}

// An accept that completes takes the connections waiting behind it too, up to a burst: on a
// busy machine a turn of the loop can last long (many readings to pass on), and one
// connection a turn would let the backlog grow faster than it is taken.
void HttpServer::Accept() {
  acceptor_.async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
    // Accepted in the turn the server stopped: closed unanswered.
    if (error == asio::error::operation_aborted || stopped_) return;
    if (error) return PauseAccepting(error);
    Admit(std::move(socket));
    constexpr int kBurst = 64;
    for (int taken = 1; taken < kBurst; ++taken) {
      asio::ip::tcp::socket waiting(acceptor_.get_executor());
      acceptor_.accept(waiting, error);
      if (error == asio::error::would_block) break;
      if (error) return PauseAccepting(error);
      Admit(std::move(waiting));
    }
    Accept();
  });
}

void HttpServer::Admit(asio::ip::tcp::socket socket) {
  Accepted();
  // Each reading is a small message of its own: sent at once, not held back until the
  // client acknowledges the one before (which it delays), as Nagle's rule would.
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  auto session = std::make_shared<HttpSession>(std::move(socket), limits_, guard_, routes_,
                                               sessions_, ticket_);
  const bool full = static_cast<std::size_t>(ticket_.use_count() - 1) > limits_.connections;
  if (full && !MakeRoom())
    session->Refuse(http::status::service_unavailable, "too many connections");
  else session->Start();
}

// Closes the connection that has waited longest for a request, so that silent ones can
// never keep out a client that speaks. False when every connection is busy.
bool HttpServer::MakeRoom() {
  const auto longest_waiting =
      sessions_->waiting.empty() ? nullptr : sessions_->waiting.front().lock();
  if (!longest_waiting) return false;
  longest_waiting->Evict();
  return true;
}

// Said once a spell; tried again every tenth of a second, so the loop does not spin while
// the descriptors are gone and accepts soon after they come back.
void HttpServer::PauseAccepting(const boost::system::error_code& error) {
  last_accept_failure_ = std::chrono::steady_clock::now();
  if (!accept_failing_) {
    std::fprintf(stderr, "indicator-hub: cannot accept a connection: %s; trying again\n",
                 error.message().c_str());
    accept_failing_ = true;
  }
  accept_pause_.expires_after(std::chrono::milliseconds(100));
  accept_pause_.async_wait([this](boost::system::error_code wait_error) {
    if (!wait_error && !stopped_) Accept();
  });
}

// Connections waiting in the backlog are accepted in a burst once descriptors come back,
// and may use them all up again: the spell goes on until no accept has failed for the calm
// time, and only then is its end said.
void HttpServer::Accepted() {
  last_accept_ = std::chrono::steady_clock::now();
  if (accept_failing_ && !calm_awaited_) EndSpellWhenCalm();
}

void HttpServer::EndSpellWhenCalm() {
  calm_awaited_ = true;
  accept_calm_.expires_at(last_accept_failure_ + limits_.accept_calm);
  accept_calm_.async_wait([this](boost::system::error_code error) {
    calm_awaited_ = false;
    if (error || stopped_) return;
    // Failed again since: calm is awaited anew only once an accept works after that failure.
    if (last_accept_ < last_accept_failure_) return;
    if (std::chrono::steady_clock::now() < last_accept_failure_ + limits_.accept_calm)
      return EndSpellWhenCalm();
    std::fprintf(stderr, "indicator-hub: accepting connections again\n");
    accept_failing_ = false;
  });
}

void HttpServer::OnReading(const ScaleChannel& scale, const scale::Reading& reading) {
  routes_.OnReading(scale, reading);
}

void HttpServer::OnStateChange(const ScaleChannel& scale) { routes_.OnStateChange(scale); }

}  // namespace hub::serve
