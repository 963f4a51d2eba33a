#include "hub/serve/mqtt_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <mosquitto.h>

#include "hub/serve/mqtt_socket.h"

namespace hub::serve {
namespace {

constexpr int kKeepaliveSeconds = 30;
constexpr int kConnectTimeoutSeconds = 10;
constexpr std::chrono::seconds kLongestBackoff{30};
constexpr int kPacketsPerTurn = 64;  // then the loop's other work gets a turn

std::string Describe(int result) {
  return result == MOSQ_ERR_ERRNO ? LibraryErrnoText(errno) : mosquitto_strerror(result);
}

}  // namespace

MqttConnection::MqttConnection(asio::io_context& io, const MqttConfig& config,
                               const std::string& client_id, const Will& will, Listener& listener,
                               std::FILE* report, Session session)
    : io_(io),
      address_(config.host + ":" + std::to_string(config.port)),
      config_(config),
      listener_(listener),
      report_(report),
      client_(nullptr, mosquitto_destroy),
      socket_(io),
      resolver_(io),
      retry_timer_(io),
      misc_timer_(io) {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
  client_.reset(mosquitto_new(client_id.c_str(), session == Session::clean, this));
  if (!client_)
    throw ConfigError(std::string("mqtt: cannot make a client: ") + std::strerror(errno));
  // A reading is sent as it is made, not held back by Nagle's rule for the broker's delayed
  // acknowledgement of the one before.
  mosquitto_int_option(client_.get(), MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(client_.get(), &MqttConnection::OnConnect);
  mosquitto_message_callback_set(client_.get(), &MqttConnection::OnMessage);
  mosquitto_publish_callback_set(client_.get(), &MqttConnection::OnPublished);
  mosquitto_subscribe_callback_set(client_.get(), &MqttConnection::OnSubscribe);
  int result = MOSQ_ERR_SUCCESS;
  if (!will.topic.empty())
    result = mosquitto_will_set(client_.get(), will.topic.c_str(),
                                static_cast<int>(will.payload.size()), will.payload.data(), 1, true);
  if (result != MOSQ_ERR_SUCCESS)
    throw ConfigError("mqtt: last will on " + will.topic + ": " + Describe(result));
  if (!config.user.empty()) {
    result = mosquitto_username_pw_set(client_.get(), config.user.c_str(),
                                       config.password.empty() ? nullptr : config.password.c_str());
    if (result != MOSQ_ERR_SUCCESS) throw ConfigError("mqtt: user: " + Describe(result));
  }
  if (!config.ca_file.empty()) {
    result = mosquitto_tls_set(client_.get(), config.ca_file.c_str(), nullptr, nullptr, nullptr,
                               nullptr);
    // The Windows build's library is made without TLS: the broker is never reached in the
    // clear when TLS was asked for.
    if (result == MOSQ_ERR_NOT_SUPPORTED)
      throw ConfigError(
          "mqtt: ca_file " + config.ca_file +
          ": this build has no TLS for MQTT (the Windows build speaks plain MQTT only); "
          "leave ca_file out to connect without TLS");
    if (result != MOSQ_ERR_SUCCESS)
      throw ConfigError("mqtt: ca_file " + config.ca_file + ": " + Describe(result));
  }
}

MqttConnection::~MqttConnection() {
  if (phase_ == Phase::connected) mosquitto_disconnect(client_.get());
}

void MqttConnection::Start() {
  Connect();
  Tick();
}

void MqttConnection::Stop() {
  if (phase_ == Phase::stopped) return;
  if (phase_ == Phase::connected) mosquitto_disconnect(client_.get());
  phase_ = Phase::stopped;
  ++*connection_;
  reading_ = writing_ = false;
  resolver_.cancel();
  retry_timer_.cancel();
  misc_timer_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// libmosquitto looks the broker's name up itself, with a getaddrinfo that blocks: a slow
// resolver would hold up every scale and client of the loop at each attempt. The name is
// looked up here instead, by Asio's resolver on a thread of its own, and the client is
// given an address, which its getaddrinfo turns into one at once.
void MqttConnection::Connect() {
  if (phase_ == Phase::stopped) return;  // a retry already due as it stopped
  phase_ = Phase::resolving;
  refusal_.clear();
  connecting_for_ = 0;
  ++*connection_;
  boost::system::error_code not_an_address;
  asio::ip::make_address(config_.host, not_an_address);
  if (!not_an_address) return ConnectTo(config_.host);
  // The resolver is destroyed with this object, but a lookup already under way completes
  // all the same, and its handler still runs: Attempt keeps it from touching what is gone.
  resolver_.async_resolve(
      config_.host, std::to_string(config_.port), asio::ip::tcp::resolver::numeric_service,
      [this, attempt = ThisAttempt()](const boost::system::error_code& error,
                                      const asio::ip::tcp::resolver::results_type& addresses) {
        if (!attempt.Current()) return;
        if (error) return Lost("looking the name up: " + error.message());
        Resolved(addresses);
      });
}

void MqttConnection::Resolved(const asio::ip::tcp::resolver::results_type& addresses) {
  if (addresses.empty()) return Lost("the name has no address");
  // In the resolver's order, one address an attempt: an address that cannot be reached
  // hands over to the next one at the next attempt.
  const auto address =
      std::next(addresses.begin(), static_cast<std::ptrdiff_t>(address_turn_ % addresses.size()))
          ->endpoint()
          .address();
  // With TLS the broker's certificate is checked against the host the client is given,
  // and that host is also the name sent in the handshake (SNI): libmosquitto has no way to
  // connect to one address while checking another name. So the client is given the name,
  // and looks it up once more, blocking. This lookup has only just succeeded, so the
  // second is normally answered at once (by the host file, a local cache such as nscd or
  // systemd-resolved, or the DNS server's cache); and a resolver that does not answer at
  // all fails the lookup here, off the loop, so it never reaches the blocking one. What
  // remains is a resolver that answered the first question and is slow on the second.
  ConnectTo(config_.ca_file.empty() ? address.to_string() : config_.host);
}

void MqttConnection::ConnectTo(const std::string& host) {
  phase_ = Phase::connecting;
  const int result =
      mosquitto_connect_async(client_.get(), host.c_str(), config_.port, kKeepaliveSeconds);
  if (result != MOSQ_ERR_SUCCESS) return Lost(Describe(result));
  boost::system::error_code error;
  WatchLibrarySocket(mosquitto_socket(client_.get()), socket_, error);
  if (error) return Lost(error.message());
  Flush();
}

bool MqttConnection::SocketClosed() const { return mosquitto_socket(client_.get()) < 0; }

void MqttConnection::Flush() {
  if (flushing_) return;
  flushing_ = true;
  while ((phase_ == Phase::connecting || phase_ == Phase::connected) && !writing_) {
    if (mosquitto_want_write(client_.get())) {
      const int result = mosquitto_loop_write(client_.get(), 1);
      if (result != MOSQ_ERR_SUCCESS || SocketClosed()) {
        flushing_ = false;
        return Lost(Describe(result));
      }
      if (mosquitto_want_write(client_.get())) {
        // The socket is full: wait for room.
        writing_ = true;
        socket_.async_wait(asio::ip::tcp::socket::wait_write,
                           [this, attempt = ThisAttempt()](const boost::system::error_code& error) {
                             if (!attempt.Current()) return;
                             writing_ = false;
                             // A socket in error is the library's to find out.
                             if (error != asio::error::operation_aborted) Flush();
                           });
        break;
      }
    }
    if (phase_ != Phase::connected) break;
    listener_.OnReadyToPublish();
    if (!mosquitto_want_write(client_.get())) break;
  }
  flushing_ = false;
  WaitToRead();
}

void MqttConnection::FlushSoon() {
  if (flush_due_) return;
  flush_due_ = true;
  asio::post(io_, [this, alive = std::weak_ptr<const unsigned>(connection_)] {
    if (alive.expired()) return;
    flush_due_ = false;
    Flush();
  });
}

void MqttConnection::WaitToRead() {
  if ((phase_ != Phase::connecting && phase_ != Phase::connected) || reading_) return;
  // Until the socket has connected, which the wait for room to send the CONNECT tells, there
  // is nothing to read, and on Windows a wait to read fails at once.
  if (phase_ == Phase::connecting && writing_) return;
  reading_ = true;
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [this, attempt = ThisAttempt()](const boost::system::error_code& error) {
                       if (!attempt.Current()) return;
                       reading_ = false;
                       // A reset connection ends the wait with an error on Windows: the
                       // library's read then reports it.
                       if (error != asio::error::operation_aborted) ReadAvailable();
                     });
}

// The loop is told of bytes arriving, not of bytes waiting, and libmosquitto reads one
// packet at a time: read on while the socket holds more.
void MqttConnection::ReadAvailable() {
  for (int packets = 0; packets < kPacketsPerTurn; ++packets) {
    const int result = mosquitto_loop_read(client_.get(), 1);
    if (result != MOSQ_ERR_SUCCESS || SocketClosed()) return Lost(Describe(result));
    if (phase_ == Phase::waiting) return;
    if (!ReadableNow(socket_)) return Flush();
  }
  reading_ = true;
  asio::post(io_, [this, attempt = ThisAttempt()] {
    if (!attempt.Current()) return;
    reading_ = false;
    ReadAvailable();
  });
  Flush();
}

void MqttConnection::Tick() {
  if (phase_ == Phase::stopped) return;  // a tick already due as it stopped
  if (phase_ == Phase::resolving) {
    // The client has no socket yet. The resolver's own time-outs end a lookup in the end,
    // but the broker counts as unreachable well before.
    if (++connecting_for_ > kConnectTimeoutSeconds) Lost("the name was not looked up in time");
  } else if (phase_ != Phase::waiting) {
    mosquitto_loop_misc(client_.get());  // pings the broker, gives up on a silent one
    if (SocketClosed()) {
      Lost("the broker did not answer within the keepalive time");
    } else if (phase_ == Phase::connecting && ++connecting_for_ > kConnectTimeoutSeconds) {
      Lost("no answer to connecting");
    } else {
      Flush();
    }
  }
  misc_timer_.expires_after(std::chrono::seconds(1));
  misc_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) Tick();
  });
}

void MqttConnection::Lost(std::string reason) {
  if (phase_ == Phase::waiting || phase_ == Phase::stopped) return;
  const bool was_connected = phase_ == Phase::connected;
  if (!was_connected) ++address_turn_;
  phase_ = Phase::waiting;
  ++*connection_;
  reading_ = writing_ = false;
  resolver_.cancel();  // a lookup still waiting for its turn is not made
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (!refusal_.empty()) reason = refusal_;
  Report(was_connected
             ? "mqtt: lost the broker at " + address_ + " (" + reason + "); connecting again"
             : "mqtt: cannot connect to " + address_ + " (" + reason + "); trying again");
  retry_timer_.expires_after(backoff_);
  retry_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) Connect();
  });
  backoff_ = std::min(backoff_ * 2, kLongestBackoff);
}

void MqttConnection::Publish(const std::string& topic, const std::string& payload, bool retain) {
  if (phase_ != Phase::connected) return;
  mosquitto_publish(client_.get(), nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), 0, retain);
}

std::optional<int> MqttConnection::PublishAcknowledged(const std::string& topic,
                                                      const std::string& payload, bool retain) {
  if (phase_ != Phase::connected) return std::nullopt;
  int id = 0;
  if (mosquitto_publish(client_.get(), &id, topic.c_str(), static_cast<int>(payload.size()),
                        payload.data(), 1, retain) != MOSQ_ERR_SUCCESS)
    return std::nullopt;
  return id;
}

void MqttConnection::Subscribe(const std::string& pattern, int qos) {
  if (phase_ != Phase::connected) return;
  mosquitto_subscribe(client_.get(), nullptr, pattern.c_str(), qos);
}

// A problem is reported when it changes, not at every attempt.
void MqttConnection::Report(const std::string& line) {
  if (line == last_report_) return;
  last_report_ = line;
  std::fprintf(report_, "%s\n", line.c_str());
  std::fflush(report_);
}

void MqttConnection::OnConnect(mosquitto*, void* self, int result) {
  auto& connection = *static_cast<MqttConnection*>(self);
  if (result != 0) {
    connection.refusal_ = mosquitto_connack_string(result);
    return;
  }
  connection.phase_ = Phase::connected;
  connection.backoff_ = std::chrono::seconds(1);
  connection.address_turn_ = 0;
  connection.Report("mqtt: connected to " + connection.address_);
  connection.listener_.OnConnected();
}

// For QoS 0 too, as soon as the message is written: only the ids PublishAcknowledged gave
// are the listener's to look for.
void MqttConnection::OnPublished(mosquitto*, void* self, int id) {
  static_cast<MqttConnection*>(self)->listener_.OnAcknowledged(id);
}

void MqttConnection::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
  static_cast<MqttConnection*>(self)->listener_.OnSubscribed();
}

void MqttConnection::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto& connection = *static_cast<MqttConnection*>(self);
  connection.listener_.OnMessage(message->topic,
                                 std::string(static_cast<const char*>(message->payload),
                                             static_cast<std::size_t>(message->payloadlen)),
                                 message->retain);
}

}  // namespace hub::serve
