#pragma once
// /api/stream: WebSocket clients, each with a bounded queue, so a client that reads slowly
// gets the newest messages and a count of those it missed, and never holds up the hub or
// the other clients.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beast.h"

namespace hub::serve {

// One message, made once and shared by every client's queue.
using StreamMessage = std::shared_ptr<const std::string>;

class StreamClient : public std::enable_shared_from_this<StreamClient> {
 public:
  static constexpr std::size_t queue_limit = 64;

  // Scale: the one scale this client asked for; none: every scale. Ticket counts the
  // server's connections for as long as this client lives.
  StreamClient(beast::tcp_stream&& stream, std::optional<std::string> scale,
               std::shared_ptr<const void> ticket);

  // Completes the handshake the request asks for, then sends what is queued.
  void Start(Request request);
  // Queues a message; when the queue is full the oldest is dropped and counted.
  void Push(StreamMessage message);
  bool Wants(const std::string& scale) const { return !scale_ || *scale_ == scale; }
  bool Open() const { return open_ && !closed_; }
  bool Closed() const { return closed_; }

 private:
  void WriteNext();
  void ReadNext();

  websocket::stream<beast::tcp_stream> socket_;
  const std::optional<std::string> scale_;
  const std::shared_ptr<const void> ticket_;
  std::deque<StreamMessage> queue_;
  std::uint64_t missed_ = 0;
  bool notice_last_ = false;  // the last message sent was a notice of missed ones
  StreamMessage sending_;
  bool writing_ = false;
  bool open_ = false;    // the handshake is done
  bool closed_ = false;  // the connection failed or was closed
  beast::flat_buffer incoming_;
};

// Every client of the stream; the clients keep themselves alive while connected.
class StreamClients {
 public:
  void Add(const std::shared_ptr<StreamClient>& client) { clients_.push_back(client); }
  // Make is called once, and only when a client wants the scale's messages.
  void Broadcast(const std::string& scale, const std::function<std::string()>& make);
  std::size_t Count() const;

 private:
  std::vector<std::weak_ptr<StreamClient>> clients_;
};

}  // namespace hub::serve
