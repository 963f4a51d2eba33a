#pragma once
// /api/stream: WebSocket clients, each with a bounded queue, so a client that reads slowly
// gets the newest messages and a count of those it missed, and never holds up the hub or
// the other clients.
//
// Beast makes the upgrade; after it, each client's connection is driven here on the bare
// socket, because Beast writes one message per operation and a write's completion waits for
// the loop's next turn, which brings the next serial read of a few hundred readings. Here a
// write takes everything queued, as consecutive frames, so a client that reads promptly
// keeps up with any port.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/serve/beast.h"
#include "hub/serve/websocket_frames.h"

namespace hub {
class ScaleChannel;
}

namespace hub::serve {

// One message, made once and shared by every client's queue. A reading names its scale:
// a client that drops it adds it to that scale's count of readings the stream dropped.
struct StreamText {
  std::string text;
  const ScaleChannel* reading_of = nullptr;  // none: a state
};
using StreamMessage = std::shared_ptr<const StreamText>;

class StreamClient : public std::enable_shared_from_this<StreamClient> {
 public:
  // Message text queued at most, each shared message counted at its size: a few serial
  // reads' worth of readings. Beyond it the oldest are dropped and counted.
  static constexpr std::size_t queue_bytes = 256 * 1024;
  // One write takes queued frames until it holds this much (the last may pass it). What a
  // write has taken is sent as it is, so this also bounds how much that is older than the
  // queue a slow client can still be sent.
  static constexpr std::size_t write_bytes = 128 * 1024;
  // The stream's name among the consumers whose dropped readings /metrics counts.
  static constexpr std::string_view consumer_name = "stream";
  // A longer message from the client closes the connection.
  static constexpr std::size_t incoming_message_bytes = 1024;

  // How often the client is pinged, and how long it has to answer with a pong before the
  // connection is dropped: a client that is gone, or that only sends, frees its slot.
  struct KeepAlive {
    std::chrono::steady_clock::duration ping_every = std::chrono::seconds(15);
    std::chrono::steady_clock::duration pong_within = std::chrono::seconds(30);
  };

  // Scale: the one scale this client asked for; none: every scale. Ticket counts the
  // server's connections for as long as this client lives.
  StreamClient(asio::ip::tcp::socket&& socket, std::optional<std::string> scale,
               std::shared_ptr<const void> ticket, KeepAlive keep_alive);

  // Completes the handshake the request asks for, then sends what is queued.
  void Start(Request request);
  // Queues a message; when the queue is full the oldest are dropped and counted: in the
  // notice of what the client missed, and, for readings, in their scale's dropped count.
  void Push(StreamMessage message);
  bool Wants(const std::string& scale) const { return !scale_ || *scale_ == scale; }
  // The handshake is done and the connection is neither closing nor closed.
  bool Open() const { return open_ && !close_code_ && !closed_; }
  // The server is stopping: a close frame saying so (1001, going away) after what is being
  // written, and the connection ends once the client has answered it, or when Within has
  // passed (sooner than a closing begun before allows).
  void GoingAway(std::chrono::steady_clock::duration within);

 private:
  void ReadNext();
  void TakeFrames();
  void WriteNext();
  bool Written(std::size_t size);
  // WriteNext once the loop has handled what it has in hand: the readings of one turn of
  // the loop go out in one write.
  void WriteSoon();
  void FillOutgoing();
  void PingOnTime();
  // Sends a close frame with Code after what is being written, then ends the connection,
  // within Within at the latest.
  void BeginClose(std::uint16_t code, std::chrono::steady_clock::duration within);
  void ShutAfter(std::chrono::steady_clock::duration within);
  // Ends the connection at once.
  void Shut();

  asio::ip::tcp::socket socket_;
  const std::optional<std::string> scale_;
  const std::shared_ptr<const void> ticket_;
  const KeepAlive keep_alive_;
  std::unique_ptr<websocket::stream<asio::ip::tcp::socket&>> handshake_;
  asio::steady_timer timer_;  // the keep-alive ping, then the time left for closing

  std::deque<StreamMessage> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t missed_ = 0;
  std::string outgoing_;  // whole frames being written; the front may be written already
  bool writing_ = false;
  bool write_due_ = false;           // WriteSoon has posted a WriteNext that has not run yet
  std::optional<std::string> pong_;  // the payload of the newest ping not yet answered
  bool ping_due_ = false;
  std::optional<std::uint16_t> close_code_;  // set once closing: the code to send
  bool close_sent_ = false;                  // the close frame is in outgoing_

  websocket_frames::ClientFrameReader frames_{incoming_message_bytes};
  std::array<char, websocket_frames::max_header_size + incoming_message_bytes> incoming_;
  std::size_t incoming_size_ = 0;
  // When the ping not yet answered with a pong was sent.
  std::optional<std::chrono::steady_clock::time_point> ping_sent_;

  bool open_ = false;    // the handshake is done
  bool closed_ = false;  // the connection failed or was closed
};

// Every client of the stream; the clients keep themselves alive while connected. Give each
// its own allocation (not make_shared), so that a closed client's memory is freed when it
// closes; what its entry here keeps is pruned as clients come, whether or not any scale
// sends.
class StreamClients {
 public:
  void Add(const std::shared_ptr<StreamClient>& client);
  // Make is called once, and only when a client wants the scale's messages. Reading_of: the
  // scale, when the message is a reading of it.
  void Broadcast(const std::string& scale, const std::function<std::string()>& make,
                 const ScaleChannel* reading_of = nullptr);
  std::size_t Count() const;
  // Tells every client the server is going away; each has Within to go.
  void GoingAway(std::chrono::steady_clock::duration within);

 private:
  void Prune();

  std::vector<std::weak_ptr<StreamClient>> clients_;
  std::size_t pruned_size_ = 0;  // the list's size after its last pruning
};

}  // namespace hub::serve
