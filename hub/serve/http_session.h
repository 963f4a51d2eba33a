#pragma once
// One HTTP connection of the server: a request at a time, each read within the limits,
// passed through the guard to the routes and answered, then the next. Written once for any
// stream: the server runs it on TCP connections (BasicHttpSession<beast::tcp_stream>), the
// fuzz targets on an in-memory stream; what differs between them is SessionStream's.

#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "hub/serve/api_routes.h"
#include "hub/serve/beast.h"
#include "hub/serve/http_server.h"
#include "hub/serve/request_guard.h"
#include "hub/serve/session_stream.h"

namespace hub::serve {

template <class Stream>
class BasicHttpSession;

// The server's sessions, shared with them: they may outlive the server as the loop ends.
template <class Stream>
struct HttpSessions {
  std::list<std::weak_ptr<BasicHttpSession<Stream>>> open;  // every one, for the server's stop
  // Waiting for a request, the longest waiting first.
  std::list<std::weak_ptr<BasicHttpSession<Stream>>> waiting;
};

// Ends when the client closes, idles out, or a refused request ends it. It is on the list of
// open sessions, where the server's stop finds it, and while it waits for a request on the
// waiting list too, where the limit on connections finds it.
template <class Stream>
class BasicHttpSession : public std::enable_shared_from_this<BasicHttpSession<Stream>> {
  using Connection = SessionStream<Stream>;

 public:
  // Transport: what the stream is made from (a socket for a tcp_stream).
  template <class Transport>
  BasicHttpSession(Transport&& transport, const ServerLimits& limits, const RequestGuard& guard,
                   ApiRoutes& routes, std::shared_ptr<HttpSessions<Stream>> sessions,
                   std::shared_ptr<const void> ticket)
      : stream_(std::forward<Transport>(transport)),
        closing_(stream_.get_executor()),
        limits_(limits),
        guard_(guard),
        routes_(routes),
        sessions_(std::move(sessions)),
        ticket_(std::move(ticket)) {}

  ~BasicHttpSession() {
    StopWaiting();
    if (open_place_) sessions_->open.erase(*open_place_);
  }

  void Start() {
    Enlist();
    Read();
  }

  // Closed to make room: whatever it was waiting for is abandoned. Closed, not only
  // cancelled: a session accepted in the same turn may not have begun its read yet, and a
  // read begun after a cancel would wait on.
  void Evict() {
    StopWaiting();
    evicted_ = true;
    Connection::Cancel(stream_);
    Close();
  }

  // The server stops: a request still to come is let go; an answer being written, or one
  // still to come, is the last, and has the closing time to go out.
  void Stop() {
    stopping_ = true;
    if (waiting_place_) return Evict();
    closing_.expires_after(limits_.closing);
    closing_.async_wait([weak = this->weak_from_this()](beast::error_code error) {
      const auto self = weak.lock();
      if (self && !error) Connection::Cancel(self->stream_);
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
  void Enlist() {
    open_place_ = sessions_->open.insert(sessions_->open.end(), this->weak_from_this());
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
    parser_->body_limit(limits_.body_bytes);
    Connection::ExpireAfter(stream_, answered_ ? limits_.idle : limits_.head);
    waiting_place_ = sessions_->waiting.insert(sessions_->waiting.end(), this->weak_from_this());
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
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
    if (stopping_ || evicted_) return Close();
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
          [self = this->shared_from_this()](Response response) {
            self->Answer(std::move(response));
          },
          Connection::TakeOver(stream_, ticket_));
    } catch (const std::exception& failure) {
      // One request's failure ends its connection only: answered 500 where nothing was sent.
      std::fprintf(stderr, "indicator-hub: a request failed: %s\n", failure.what());
      if (response_ || !Connection::Kept(stream_)) return Close();
      Response response =
          ErrorResponse(http::status::internal_server_error, "internal error", request_);
      response.keep_alive(false);
      Write(std::move(response));
    }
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
    Connection::ExpireAfter(stream_, limits_.idle);
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        const bool close = self->response_->need_eof();
                        self->response_.reset();
                        self->answered_ = true;
                        if (error || close || self->stopping_) return self->Close();
                        self->Read();
                      });
  }

  void Close() { Connection::Close(stream_); }

  Stream stream_;
  asio::steady_timer closing_;  // once the server stops: the time left for the last answer
  const ServerLimits& limits_;
  const RequestGuard& guard_;
  ApiRoutes& routes_;
  const std::shared_ptr<HttpSessions<Stream>> sessions_;
  const std::shared_ptr<const void> ticket_;
  beast::flat_buffer buffer_{16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  std::unique_ptr<Response> response_;
  bool answered_ = false;  // a request was answered: the next may take the idle time
  bool evicted_ = false;   // closed to make room: nothing more is read or answered
  bool stopping_ = false;  // the server stops: no request is read after the answer being given
  std::optional<typename std::list<std::weak_ptr<BasicHttpSession>>::iterator> open_place_,
      waiting_place_;
};

}  // namespace hub::serve
