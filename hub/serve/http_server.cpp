#include "http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "json_text.h"
#include "reading_format.h"

namespace hub::serve {
namespace {

std::string StateMessage(const ScaleChannel& scale) {
  return JsonText(nlohmann::ordered_json{
      {"type", "state"}, {"scale", scale.Name()}, {"state", ToString(scale.State())}});
}

std::string ReadingMessage(const ScaleChannel& scale, const scale::Reading& reading) {
  return R"({"type":"reading","scale":)" + JsonText(nlohmann::json(scale.Name())) + R"(,"reading":)" +
         ToJsonLine(reading) + "}";
}

asio::ip::tcp::endpoint ListenEndpoint(const std::string& listen) {
  const auto colon = listen.rfind(':');
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) throw ConfigError("[server] listen: '" + listen + "' must be an IP address and port, as in 127.0.0.1:8737");
  return {address, static_cast<unsigned short>(std::stoi(listen.substr(colon + 1)))};
}

std::string HostText(const asio::ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

}  // namespace

// One HTTP connection: a request at a time, each read within the limits, answered, then the
// next, until the client closes, idles out, or a refused request ends it. While it waits for
// a request it is on the server's waiting list, where the limit on connections finds it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(asio::ip::tcp::socket&& socket, HttpServer& server, std::shared_ptr<const void> ticket)
      : stream_(std::move(socket)), server_(server), ticket_(std::move(ticket)), waiting_(server.Waiting()) {}

  ~HttpSession() { StopWaiting(); }

  void Start() { Read(); }

  // Closed to make room: whatever it was waiting for is abandoned.
  void Evict() {
    StopWaiting();
    stream_.cancel();
  }

  // Answers at once and closes: too many connections.
  void Refuse(http::status status, const std::string& message) {
    Request request;
    request.version(11);
    request_ = std::move(request);
    Response response = ErrorResponse(status, message, request_);
    response.keep_alive(false);
    Write(std::move(response));
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.Limits().header_bytes));
    parser_->body_limit(server_.Limits().body_bytes);
    stream_.expires_after(answered_ ? server_.Limits().idle : server_.Limits().head);
    waiting_place_ = waiting_->insert(waiting_->end(), weak_from_this());
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->StopWaiting();
      self->OnRead(error);
    });
  }

  void StopWaiting() {
    if (!waiting_place_) return;
    waiting_->erase(*waiting_place_);
    waiting_place_.reset();
  }

  void OnRead(beast::error_code error) {
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset) {
      return Close();
    }
    if (error) {
      Request request;
      request.version(11);
      request_ = std::move(request);
      const bool too_big_header = error == http::error::header_limit || error == http::error::buffer_overflow;
      const http::status status = too_big_header                      ? http::status::request_header_fields_too_large
                                  : error == http::error::body_limit ? http::status::payload_too_large
                                                                     : http::status::bad_request;
      Response response = ErrorResponse(status, too_big_header                    ? "header too large"
                                                 : error == http::error::body_limit ? "body too large"
                                                                                    : "malformed request",
                                        request_);
      response.keep_alive(false);
      return Write(std::move(response));
    }
    request_ = parser_->release();
    if (auto refusal = server_.Guard().Check(request_)) {
      Response response = ErrorResponse(refusal->status, refusal->message, request_);
      if (refusal->close) response.keep_alive(false);
      return Write(std::move(response));
    }
    try {
      server_.Dispatch(stream_, Request(request_), ticket_,
                       [self = shared_from_this()](Response response) { self->Answer(std::move(response)); });
    } catch (const std::exception& failure) {
      // One request's failure ends its connection only: answered 500 where nothing was sent.
      std::fprintf(stderr, "indicator-hub: a request failed: %s\n", failure.what());
      if (response_ || !stream_.socket().is_open()) return Close();
      Response response = ErrorResponse(http::status::internal_server_error, "internal error", request_);
      response.keep_alive(false);
      Write(std::move(response));
    }
  }

  void Answer(Response response) {
    server_.Guard().AddCors(request_, response);
    Write(std::move(response));
  }

  void Write(Response response) {
    response.set(http::field::server, "indicator-hub");
    response.set("X-Content-Type-Options", "nosniff");
    response_ = std::make_unique<Response>(std::move(response));
    stream_.expires_after(server_.Limits().idle);
    http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      const bool close = self->response_->need_eof();
      self->response_.reset();
      self->answered_ = true;
      if (error || close) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  HttpServer& server_;
  const std::shared_ptr<const void> ticket_;
  beast::flat_buffer buffer_{16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  std::unique_ptr<Response> response_;
  bool answered_ = false;  // a request was answered: the next may take the idle time
  const std::shared_ptr<WaitingSessions> waiting_;
  std::optional<WaitingSessions::iterator> waiting_place_;
};

std::size_t ConnectionLimit(std::size_t descriptors, std::size_t scales) {
  // A scale takes its port and its log file; the hub, its listener, loop, MQTT and
  // whatever a library opens take a few dozen. Each connection then costs up to a stream
  // client's queue of memory, so there is a ceiling whatever the system allows.
  const std::size_t reserved = 64 + 2 * scales;
  constexpr std::size_t kFewest = 16, kMost = 512;
  return std::clamp(descriptors > reserved ? descriptors - reserved : 0, kFewest, kMost);
}

HttpServer::HttpServer(asio::io_context& io, Hub& hub, const ServerConfig& config, ServerLimits limits)
    : hub_(hub),
      limits_(limits),
      acceptor_(io),
      accept_pause_(io),
      guard_(GuardSettings{}),
      routes_(io, hub, guard_, clients_) {
  const auto endpoint = ListenEndpoint(config.listen);
  if (!endpoint.address().is_loopback() && config.token.empty())
    throw ConfigError("[server] listen: '" + config.listen +
                      "' is not a loopback address: set [server] token to listen there");
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw ConfigError("[server] listen: cannot listen on " + config.listen + ": " + error.message());
  guard_ = RequestGuard(GuardSettings{HostText(endpoint.address()), acceptor_.local_endpoint().port(),
                                      endpoint.address().is_unspecified(), config.token, config.allow_origins});
}

std::string HttpServer::Url() const {
  const auto endpoint = acceptor_.local_endpoint();
  return "http://" + HostText(endpoint.address()) + ":" + std::to_string(endpoint.port()) + "/";
}

void HttpServer::Start() { Accept(); }

void HttpServer::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
}

void HttpServer::Accept() {
  acceptor_.async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) return PauseAccepting(error);
    if (accept_failing_) {
      std::fprintf(stderr, "indicator-hub: accepting connections again\n");
      accept_failing_ = false;
    }
    // Each reading is a small message of its own: sent at once, not held back until the
    // client acknowledges the one before (which it delays), as Nagle's rule would.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(std::move(socket), *this, ticket_);
    const bool full = static_cast<std::size_t>(ticket_.use_count() - 1) > limits_.connections;
    if (full && !MakeRoom())
      session->Refuse(http::status::service_unavailable, "too many connections");
    else
      session->Start();
    Accept();
  });
}

// Closes the connection that has waited longest for a request, so that silent ones can
// never keep out a client that speaks. False when every connection is busy.
bool HttpServer::MakeRoom() {
  const auto longest_waiting = waiting_->empty() ? nullptr : waiting_->front().lock();
  if (!longest_waiting) return false;
  longest_waiting->Evict();
  return true;
}

// Said once a spell; tried again every tenth of a second, so the loop does not spin while
// the descriptors are gone and accepts soon after they come back.
void HttpServer::PauseAccepting(const boost::system::error_code& error) {
  if (!accept_failing_) {
    std::fprintf(stderr, "indicator-hub: cannot accept a connection: %s; trying again\n",
                 error.message().c_str());
    accept_failing_ = true;
  }
  accept_pause_.expires_after(std::chrono::milliseconds(100));
  accept_pause_.async_wait([this](boost::system::error_code wait_error) {
    if (!wait_error) Accept();
  });
}

void HttpServer::Dispatch(beast::tcp_stream& stream, Request&& request, std::shared_ptr<const void> ticket,
                          ApiRoutes::Respond respond) {
  const std::string_view target = View(request.target());
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/api/stream" || !websocket::is_upgrade(request)) return routes_.Handle(request, std::move(respond));

  std::optional<std::string> scale;
  if (const auto name = QueryValue(target.substr(std::min(target.size(), path.size() + 1)), "scale")) {
    scale = std::string(*name);
    if (!hub_.Find(*scale))
      return respond(ErrorResponse(http::status::not_found, "no scale named '" + *scale + "'", request));
  }
  // The stream takes the bare socket; the HTTP session's time limits end here.
  stream.expires_never();
  // Its own allocation: freed when it closes, though the client list still holds its entry.
  std::shared_ptr<StreamClient> client(
      new StreamClient(stream.release_socket(), scale, std::move(ticket), limits_.stream));
  for (std::string& message : Greeting(scale)) client->Push(std::make_shared<const std::string>(std::move(message)));
  clients_.Add(client);
  client->Start(std::move(request));
}

std::vector<std::string> HttpServer::Greeting(const std::optional<std::string>& scale) const {
  std::vector<std::string> messages;
  for (const auto& each : hub_.Scales()) {
    if (scale && each->Name() != *scale) continue;
    messages.push_back(StateMessage(*each));
    if (each->Latest()) messages.push_back(ReadingMessage(*each, *each->Latest()));
  }
  return messages;
}

void HttpServer::OnReading(const ScaleChannel& scale, const scale::Reading& reading) {
  routes_.OnReading(scale, reading);
  clients_.Broadcast(scale.Name(), [&] { return ReadingMessage(scale, reading); });
}

void HttpServer::OnStateChange(const ScaleChannel& scale) {
  clients_.Broadcast(scale.Name(), [&] { return StateMessage(scale); });
}

}  // namespace hub::serve
