#include "hub/serve/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <optional>
#include <vector>

#include "hub/host_port.h"

namespace hub::serve {

class HttpSession;

struct HttpSessions {
  std::list<std::weak_ptr<HttpSession>> open;  // every one, for the server's stop
  std::list<std::weak_ptr<HttpSession>>
      waiting;  // waiting for a request, the longest waiting first
};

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

// One HTTP connection: a request at a time, each read within the limits, answered, then the
// next, until the client closes, idles out, or a refused request ends it. It is on the
// server's list of open sessions, where the server's stop finds it, and while it waits for a
// request on the waiting list too, where the limit on connections finds it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(asio::ip::tcp::socket&& socket, const ServerLimits& limits, const RequestGuard& guard,
              ApiRoutes& routes, std::shared_ptr<HttpSessions> sessions,
              std::shared_ptr<const void> ticket)
      : stream_(std::move(socket)),
        closing_(stream_.get_executor()),
        limits_(limits),
        guard_(guard),
        routes_(routes),
        sessions_(std::move(sessions)),
        ticket_(std::move(ticket)) {}

  ~HttpSession() {
    StopWaiting();
    if (open_place_) sessions_->open.erase(*open_place_);
  }

  void Start() {
    Enlist();
    Read();
  }

  // Closed to make room: whatever it was waiting for is abandoned.
  void Evict() {
    StopWaiting();
    stream_.cancel();
  }

  // The server stops: a request still to come is let go; an answer being written, or one
  // still to come, is the last, and has the closing time to go out.
  void Stop() {
    stopping_ = true;
    if (waiting_place_) return Evict();
    closing_.expires_after(limits_.closing);
    closing_.async_wait([weak = weak_from_this()](beast::error_code error) {
      const auto self = weak.lock();
      if (self && !error) self->stream_.cancel();
    });
  }

  // Answers at once and closes: too many connections.
  void Refuse(http::status status, const std::string& message) {
    Enlist();
    Request request;
    request.version(11);
    request_ = std::move(request);
    Response response = ErrorResponse(status, message, request_);
    response.keep_alive(false);
    Write(std::move(response));
  }

 private:
  void Enlist() { open_place_ = sessions_->open.insert(sessions_->open.end(), weak_from_this()); }

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
    parser_->body_limit(limits_.body_bytes);
    stream_.expires_after(answered_ ? limits_.idle : limits_.head);
    waiting_place_ = sessions_->waiting.insert(sessions_->waiting.end(), weak_from_this());
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->StopWaiting();
                       self->OnRead(error);
                     });
  }

  void StopWaiting() {
    if (!waiting_place_) return;
    sessions_->waiting.erase(*waiting_place_);
    waiting_place_.reset();
  }

  void OnRead(beast::error_code error) {
    // A request that came whole as the server stopped is not answered either.
    if (stopping_) return Close();
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset) {
      return Close();
    }
    if (error) {
      Request request;
      request.version(11);
      request_ = std::move(request);
      const bool too_big_header =
          error == http::error::header_limit || error == http::error::buffer_overflow;
      const http::status status = too_big_header ? http::status::request_header_fields_too_large
                                  : error == http::error::body_limit
                                      ? http::status::payload_too_large
                                      : http::status::bad_request;
      Response response = ErrorResponse(status,
                                        too_big_header                     ? "header too large"
                                        : error == http::error::body_limit ? "body too large"
                                                                           : "malformed request",
                                        request_);
      response.keep_alive(false);
      return Write(std::move(response));
    }
    request_ = parser_->release();
    if (auto refusal = guard_.Check(request_)) {
      Response response = ErrorResponse(refusal->status, refusal->message, request_);
      if (refusal->close) response.keep_alive(false);
      return Write(std::move(response));
    }
    try {
      routes_.Handle(
          request_,
          [self = shared_from_this()](Response response) { self->Answer(std::move(response)); },
          [this] { return HandOver(); });
    } catch (const std::exception& failure) {
      // One request's failure ends its connection only: answered 500 where nothing was sent.
      std::fprintf(stderr, "indicator-hub: a request failed: %s\n", failure.what());
      if (response_ || !stream_.socket().is_open()) return Close();
      Response response =
          ErrorResponse(http::status::internal_server_error, "internal error", request_);
      response.keep_alive(false);
      Write(std::move(response));
    }
  }

  // The stream takes the bare socket; the HTTP session's time limits end here.
  HandedOver HandOver() {
    stream_.expires_never();
    return {stream_.release_socket(), ticket_};
  }

  void Answer(Response response) {
    guard_.AddCors(request_, response);
    Write(std::move(response));
  }

  void Write(Response response) {
    response.set(http::field::server, "indicator-hub");
    response.set("X-Content-Type-Options", "nosniff");
    if (stopping_) response.keep_alive(false);
    response_ = std::make_unique<Response>(std::move(response));
    stream_.expires_after(limits_.idle);
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        const bool close = self->response_->need_eof();
                        self->response_.reset();
                        self->answered_ = true;
                        if (error || close || self->stopping_) return self->Close();
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  asio::steady_timer closing_;  // once the server stops: the time left for the last answer
  const ServerLimits& limits_;
  const RequestGuard& guard_;
  ApiRoutes& routes_;
  const std::shared_ptr<HttpSessions> sessions_;
  const std::shared_ptr<const void> ticket_;
  beast::flat_buffer buffer_{16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  std::unique_ptr<Response> response_;
  bool answered_ = false;  // a request was answered: the next may take the idle time
  bool stopping_ = false;  // the server stops: no request is read after the answer being given
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> open_place_, waiting_place_;
};

std::size_t ConnectionLimit(std::size_t descriptors, std::size_t scales) {
  // A scale takes its port, the port's epoll set and its log file; the hub, its listener,
  // loop, MQTT and whatever a library opens take a few dozen. Each connection then costs up
  // to a stream client's queue of memory, so there is a ceiling whatever the system allows.
  const std::size_t reserved = 64 + 3 * scales;
  constexpr std::size_t kFewest = 16, kMost = 512;
  return std::clamp(descriptors > reserved ? descriptors - reserved : 0, kFewest, kMost);
}

HttpServer::HttpServer(asio::io_context& io, Hub& hub, const ServerConfig& config,
                       ServerLimits limits)
    : limits_(limits),
      acceptor_(io),
      accept_pause_(io),
      accept_calm_(io),
      guard_(GuardSettings{}),
      routes_(io, hub, guard_, limits.stream),
      sessions_(std::make_shared<HttpSessions>()) {
  const auto endpoint = ListenEndpoint(config.listen);
  if (!endpoint.address().is_loopback() && config.token.empty())
    throw ConfigError("[server] listen: '" + config.listen +
                      "' is not a loopback address: set [server] token to listen there");
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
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

void HttpServer::Accept() {
  acceptor_.async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
    // Accepted in the turn the server stopped: closed unanswered.
    if (error == asio::error::operation_aborted || stopped_) return;
    if (error) return PauseAccepting(error);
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
    Accept();
  });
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
