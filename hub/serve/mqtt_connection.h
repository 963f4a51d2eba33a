#pragma once
// One MQTT client connection (libmosquitto) driven by the hub's event loop, with no thread
// of its own: the broker's name is looked up by Asio's resolver off the loop, the client's
// socket is watched for reading and writing on the loop, a one second timer keeps the
// connection alive, and a connection that fails or is lost is made again after a back-off
// of 1 s doubling to 30 s, until it is stopped.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "hub/asio.h"
#include "hub/config.h"

struct mosquitto;
struct mosquitto_message;

namespace hub::serve {

class MqttConnection {
 public:
  class Listener {
   public:
    // The broker accepted the connection: subscribe and publish what it must hold.
    virtual void OnConnected() = 0;
    virtual void OnMessage(const std::string& topic, const std::string& payload, bool retained) = 0;
    // Connected, and everything handed over so far is on its way: publish what waits.
    virtual void OnReadyToPublish() = 0;
    // The broker has taken the message PublishAcknowledged numbered Id.
    virtual void OnAcknowledged(int) {}
    // The broker has granted a subscription: what is published from now on comes.
    virtual void OnSubscribed() {}

   protected:
    ~Listener() = default;
  };

  struct Will {
    std::string topic;    // empty: no will
    std::string payload;  // retained
  };
  // A clean session starts afresh at each connection; a lasting one (with a fixed client
  // id) keeps its subscriptions, and the broker keeps the QoS 1 messages that come for it
  // while it is away.
  enum class Session { clean, lasting };

  // Throws ConfigError when the client cannot be set up (an unreadable CA file, or a CA
  // file for a library made without TLS).
  // Problems and reconnections go to Report, never the password.
  MqttConnection(asio::io_context& io, const MqttConfig& config, const std::string& client_id,
                 const Will& will, Listener& listener, std::FILE* report,
                 Session session = Session::clean);
  ~MqttConnection();  // disconnects cleanly: the broker keeps the will to itself
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  void Start();
  // Disconnects cleanly and ends every wait: nothing of the connection is left on the loop,
  // and it is not made again.
  void Stop();

  bool Connected() const { return phase_ == Phase::connected; }
  // Writes what the client holds and, once the socket has taken it all, asks the listener
  // for more: the client's own queue never holds more than one round of publishing, so a
  // slow broker cannot make it grow.
  void Flush();
  // Flush once the loop has handled what it has in hand: however many scales change in one
  // turn of the loop, their topics go out together.
  void FlushSoon();
  // QoS 0; dropped while not connected.
  void Publish(const std::string& topic, const std::string& payload, bool retain);
  // QoS 1: the message's id, which OnAcknowledged gives back once the broker has it;
  // nothing while not connected. A message whose acknowledgement a lost connection took
  // with it is the caller's to publish again.
  std::optional<int> PublishAcknowledged(const std::string& topic, const std::string& payload,
                                         bool retain);
  void Subscribe(const std::string& pattern, int qos = 0);

 private:
  enum class Phase { waiting, resolving, connecting, connected, stopped };

  // What a handler started for one attempt holds: it acts only while that attempt is the
  // current one and the connection object still exists.
  struct Attempt {
    std::weak_ptr<const unsigned> counter;
    unsigned number;
    bool Current() const {
      const auto current = counter.lock();
      return current && *current == number;
    }
  };
  Attempt ThisAttempt() const { return {connection_, *connection_}; }

  void Connect();
  void Resolved(const asio::ip::tcp::resolver::results_type& addresses);
  void ConnectTo(const std::string& host);
  void Lost(std::string reason);
  void ReadAvailable();
  void WaitToRead();
  void Tick();
  bool SocketClosed() const;
  void Report(const std::string& line);

  static void OnConnect(mosquitto*, void* self, int result);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnPublished(mosquitto*, void* self, int id);
  static void OnSubscribe(mosquitto*, void* self, int id, int count, const int* granted);

  asio::io_context& io_;
  const std::string address_;  // HOST:PORT, for messages
  const MqttConfig config_;
  Listener& listener_;
  std::FILE* const report_;
  std::unique_ptr<mosquitto, void (*)(mosquitto*)> client_;
  // A handle of the loop's own to the client's socket (see mqtt_socket.h): the loop closes
  // it, libmosquitto closes its own, so neither closes a handle the other still uses.
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer retry_timer_;
  asio::steady_timer misc_timer_;
  Phase phase_ = Phase::waiting;
  bool reading_ = false, writing_ = false;
  bool flushing_ = false;   // Flush is on the stack: an inner call leaves the work to it
  bool flush_due_ = false;  // FlushSoon has posted a Flush that has not run yet
  int connecting_for_ = 0;  // seconds without the broker's answer
  // Which attempt a wait belongs to; shared with the waits' handlers as Attempt.
  const std::shared_ptr<unsigned> connection_ = std::make_shared<unsigned>(0);
  unsigned address_turn_ = 0;  // failed attempts since the last connection: which address next
  std::chrono::seconds backoff_{1};
  std::string refusal_;      // why the broker refused the connection, when it did
  std::string last_report_;  // a problem is reported when it changes, not at every retry
};

}  // namespace hub::serve
