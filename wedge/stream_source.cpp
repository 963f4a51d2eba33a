/*
 * Keeps one WebSocket session to the hub going and passes its readings to the listener. A session
 * runs resolve, connect, handshake and read as a chain of callbacks, each holding a shared pointer
 * to it, so it can outlive the source; its owner pointer is what ties it to the source and is
 * cleared to cut it off. An error in the chain ends in Retry, whose timer starts a new session.
 * Nothing here is locked, so the callbacks and the source's destruction must not run at the same
 * time.
 */
#include "wedge/stream_source.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "wedge/stream_message.h"

namespace wedge {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::optional<StreamAddress> ParseStreamAddress(const std::string& url) {
  const std::string scheme = "ws://";
  if (!url.starts_with(scheme)) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  StreamAddress address;
  address.path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string host = rest.substr(0, slash);
  const auto colon = host.rfind(':');
  // A colon with a bracket after it belongs to an IPv6 address: "[::1]" keeps port 80, while
  // "[::1]:8737" splits at its last colon.
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    address.port = host.substr(colon + 1);
    host = host.substr(0, colon);
  } else {
    address.port = "80";
  }
  // The resolver wants the bare address, so "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || address.port.empty() ||
      address.port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  address.host = host;
  return address;
}

// One connection: resolve, connect, the handshake, then messages until it fails.
struct StreamSource::Session : std::enable_shared_from_this<Session> {
  Session(asio::io_context& io, StreamSource& source)
      : resolver(io), socket(io), owner(&source) {}

  asio::ip::tcp::resolver resolver;
  websocket::stream<beast::tcp_stream> socket;
  beast::flat_buffer buffer;
  StreamSource* owner;  // null once the source is gone or has moved on

  // Clears owner before calling Retry, so a session asks for at most one retry and a detached one
  // asks for none.
  void Fail(const std::string& what, const beast::error_code& error) {
    if (!owner) return;
    StreamSource* source = owner;
    owner = nullptr;
    source->Retry(what + ": " + error.message());
  }

  void Start() {
    // The handler's copy keeps this session alive until the handler has run, even after the source
    // has let go of it.
    auto self = shared_from_this();
    resolver.async_resolve(owner->address_.host, owner->address_.port,
                           [self](const beast::error_code& error, asio::ip::tcp::resolver::results_type found) {
                             if (error) return self->Fail("cannot find the hub", error);
                             self->Connect(found);
                           });
  }

  void Connect(const asio::ip::tcp::resolver::results_type& found) {
    auto self = shared_from_this();
    // Covers the connect only; when it runs out, the connect fails with an error and goes to Fail
    // like any other.
    beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(socket).async_connect(
        found, [self](const beast::error_code& error, const asio::ip::tcp::endpoint&) {
          if (error) return self->Fail("no hub answers", error);
          self->Handshake();
        });
  }

  void Handshake() {
    // The source may have gone during resolve or connect, and the lines below read its fields.
    if (!owner) return;
    auto self = shared_from_this();
    // The WebSocket layer has timeouts of its own, set on the next line; the TCP stream's must be
    // off or the two would interfere.
    beast::get_lowest_layer(socket).expires_never();
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // Copied so that the decorator holds no pointer into the source.
    const std::string token = owner->token_;
    socket.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "indicator-wedge");
      if (!token.empty()) request.set(beast::http::field::authorization, "Bearer " + token);
    }));
    socket.async_handshake(owner->address_.host + ":" + owner->address_.port, owner->address_.path,
                           [self](const beast::error_code& error) {
                             if (error) return self->Fail("the hub refused the stream", error);
                             if (!self->owner) return;
                             // Only an accepted handshake resets the back-off; a hub that takes
                             // the connection but refuses the stream does not. Clearing the last
                             // problem lets the same failure be told again after a good
                             // connection.
                             self->owner->backoff_.Reset();
                             self->owner->last_problem_.clear();
                             self->owner->listener_.OnSourceNotice("connected to " + self->owner->url_);
                             self->owner->listener_.OnSourceState(true);
                             self->Read();
                           });
  }

  void Read() {
    auto self = shared_from_this();
    socket.async_read(buffer, [self](const beast::error_code& error, std::size_t) {
      if (error) return self->Fail("lost the hub's stream", error);
      if (!self->owner) return;
      const std::string message = beast::buffers_to_string(self->buffer.data());
      // async_read appends to the buffer, so without this the next message would arrive behind
      // this one.
      self->buffer.consume(self->buffer.size());
      // A message that is no reading is skipped and the stream goes on.
      if (auto reading = ReadingFromMessage(message)) self->owner->listener_.OnReading(std::move(*reading));
      // The next read starts only after the listener returns, which keeps readings in order.
      self->Read();
    });
  }
};

StreamSource::StreamSource(asio::io_context& io, const std::string& url, std::string token,
                           ReadingListener& listener)
    : io_(io),
      url_(url),
      address_(ParseStreamAddress(url).value_or(StreamAddress{"127.0.0.1", "8737", "/api/stream"})),
      token_(std::move(token)),
      listener_(listener),
      retry_timer_(io) {}

StreamSource::~StreamSource() {
  // Handlers still pending hold the session, and would otherwise reach a destroyed source through
  // it.
  if (session_) session_->owner = nullptr;
}

void StreamSource::Start() { Connect(); }

void StreamSource::Connect() {
  // Detaches the previous session, so a late callback of it can neither report readings nor start
  // a second retry.
  if (session_) session_->owner = nullptr;
  session_ = std::make_shared<Session>(io_, *this);
  session_->Start();
}

void StreamSource::Retry(const std::string& why) {
  const auto wait = backoff_.Next();
  listener_.OnSourceState(false);
  // Said once a problem, not at every attempt while the hub stays away.
  if (why != last_problem_)
    listener_.OnSourceNotice(why + " (" + url_ + "); trying again, at most every " +
                             std::to_string(hub::Backoff::kLongest.count() / 1000) + " s");
  last_problem_ = why;
  retry_timer_.expires_after(wait);
  // A cancelled wait arrives here with an error and must not connect.
  retry_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) Connect();
  });
}

}  // namespace wedge
