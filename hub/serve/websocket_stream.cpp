#include "hub/serve/websocket_stream.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "hub/hub.h"
#include "hub/json_text.h"

namespace hub::serve {
namespace {

namespace frames = websocket_frames;

static_assert(frames::max_control_payload <= StreamClient::incoming_message_bytes,
              "the incoming buffer holds any control frame whole");

// The time limits Beast suggests for a server: a handshake or a closing within 30 s. Idle
// clients are looked after here, with pings that must be answered.
const websocket::stream_base::timeout limits =
    websocket::stream_base::timeout::suggested(beast::role_type::server);

// A write's buffer is let go once empty if a burst made it this large.
constexpr std::size_t kept_outgoing_capacity = 32 * 1024;

}  // namespace

StreamClient::StreamClient(asio::ip::tcp::socket&& socket, std::optional<std::string> scale,
                           std::shared_ptr<const void> ticket, KeepAlive keep_alive)
    : socket_(std::move(socket)),
      scale_(std::move(scale)),
      ticket_(std::move(ticket)),
      keep_alive_(keep_alive),
      timer_(socket_.get_executor()) {}

void StreamClient::Start(Request request) {
  // Beast answers the upgrade (no extension is offered, so frames stay plain), within the
  // handshake's time limit; the idle policy is kept here, where the frames are read.
  handshake_ = std::make_unique<websocket::stream<asio::ip::tcp::socket&>>(socket_);
  auto handshake_limits = limits;
  handshake_limits.idle_timeout = websocket::stream_base::none();
  handshake_limits.keep_alive_pings = false;
  handshake_->set_option(handshake_limits);
  handshake_->set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::server, "indicator-hub");
  }));
  handshake_->async_accept(request, [self = shared_from_this()](beast::error_code error) {
    self->handshake_.reset();
    if (error) return self->Shut();
    // For the writes made at once while the socket has room (WriteNext); the waits for room
    // stay asynchronous.
    self->socket_.non_blocking(true, error);
    if (error) return self->Shut();
    self->open_ = true;
    self->ReadNext();
    // Told to go during the handshake: the timer already holds the time left for closing.
    if (!self->close_code_) self->PingOnTime();
    self->WriteNext();
  });
}

void StreamClient::Push(StreamMessage message) {
  if (closed_ || close_code_) return;
  queued_bytes_ += message->text.size();
  queue_.push_back(std::move(message));
  while (queued_bytes_ > queue_bytes && queue_.size() > 1) {
    const StreamText& dropped = *queue_.front();
    queued_bytes_ -= dropped.text.size();
    if (dropped.reading_of) dropped.reading_of->CountDropped(consumer_name, 1);
    queue_.pop_front();
    ++missed_;
  }
  // A burst within one turn of the loop (every port read after the hub was kept off the
  // CPU, say) goes out as it comes while the socket has room, rather than outgrowing the
  // queue before the turn ends: only a client that does not read loses messages.
  if (queued_bytes_ >= write_bytes) WriteNext();
  else WriteSoon();
}

void StreamClient::WriteSoon() {
  if (write_due_ || writing_) return;
  write_due_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->write_due_ = false;
    self->WriteNext();
  });
}

void StreamClient::WriteNext() {
  if (!open_ || closed_ || writing_) return;
  // What the socket has room for is written at once; only when it is full does the client
  // wait for room on the loop.
  for (;;) {
    FillOutgoing();
    if (outgoing_.empty()) {
      if (outgoing_.capacity() > kept_outgoing_capacity) outgoing_.shrink_to_fit();
      return;
    }
    beast::error_code error;
    const std::size_t written = socket_.write_some(asio::buffer(outgoing_), error);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    if (error) return Shut();
    if (Written(written)) return;
    if (!outgoing_.empty()) break;  // taken in part: the socket is full
  }
  writing_ = true;
  socket_.async_write_some(
      asio::buffer(outgoing_),
      [self = shared_from_this()](beast::error_code error, std::size_t written) {
        self->writing_ = false;
        if (error) return self->Shut();
        if (!self->Written(written)) self->WriteNext();
      });
}

// Takes what was written off the front; true once the goodbye is out, after which the
// client's end of file, or the time limit, ends the connection.
bool StreamClient::Written(std::size_t size) {
  outgoing_.erase(0, size);
  if (!close_sent_ || !outgoing_.empty()) return false;
  beast::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  return true;
}

// Tops up what is being written: control frames first, then, after a notice of what was
// missed, the queue from its oldest, so the newest reading is always the last sent.
void StreamClient::FillOutgoing() {
  if (close_sent_) return;
  if (pong_) {
    frames::AppendFrame(outgoing_, frames::Opcode::pong, *pong_);
    pong_.reset();
  }
  if (ping_due_) {
    frames::AppendFrame(outgoing_, frames::Opcode::ping, {});
    ping_due_ = false;
  }
  if (close_code_) {
    frames::AppendCloseFrame(outgoing_, *close_code_);
    close_sent_ = true;
    return;
  }
  if (outgoing_.size() >= write_bytes) return;
  if (missed_ > 0) {
    frames::AppendFrame(outgoing_, frames::Opcode::text,
                        JsonText(nlohmann::json{{"type", "missed"}, {"count", missed_}}));
    missed_ = 0;
  }
  while (!queue_.empty() && outgoing_.size() < write_bytes) {
    frames::AppendFrame(outgoing_, frames::Opcode::text, queue_.front()->text);
    queued_bytes_ -= queue_.front()->text.size();
    queue_.pop_front();
  }
}

void StreamClient::ReadNext() {
  socket_.async_read_some(
      asio::buffer(incoming_.data() + incoming_size_, incoming_.size() - incoming_size_),
      [self = shared_from_this()](beast::error_code error, std::size_t size) {
        // The client's end of file included. A read can complete in the
        // same turn as a failed write that shut the connection first:
        // what it brought is no longer looked at.
        if (error || self->closed_) return self->Shut();
        self->incoming_size_ += size;
        self->TakeFrames();
        if (!self->closed_) self->ReadNext();
      });
}

// What a client sends is not used; its frames are read for the protocol's sake: pings are
// answered, a close is returned, a fault closes the connection.
void StreamClient::TakeFrames() {
  std::string_view rest(incoming_.data(), incoming_size_);
  while (!close_code_) {
    frames::ClientFrame frame = frames_.Next(rest);
    using Kind = frames::ClientFrame::Kind;
    if (frame.kind == Kind::incomplete) break;
    if (frame.kind == Kind::ping) pong_ = std::move(frame.payload);
    if (frame.kind == Kind::pong) ping_sent_.reset();
    if (frame.kind == Kind::close)
      BeginClose(frame.code == frames::close_code::none ? frames::close_code::normal : frame.code,
                 limits.handshake_timeout);
    if (frame.kind == Kind::violation) {
      // A violation takes no bytes and the reader is done: the loop ends here, whether or
      // not the connection was still open for BeginClose to start closing it.
      BeginClose(frame.code, limits.handshake_timeout);
      break;
    }
    rest.remove_prefix(frame.size);
  }
  // A frame begun stays for the next read; once closing, whatever else comes is drained.
  if (close_code_ || closed_) rest.remove_suffix(rest.size());
  std::memmove(incoming_.data(), rest.data(), rest.size());
  incoming_size_ = rest.size();
  WriteNext();
}

// Any pong answers the ping: one that is not, or that is late, comes before the next
// ping's, which is enough to know the client still reads.
void StreamClient::PingOnTime() {
  timer_.expires_after(keep_alive_.ping_every);
  timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    if (error || self->closed_ || self->close_code_) return;
    const auto now = std::chrono::steady_clock::now();
    if (self->ping_sent_ && now - *self->ping_sent_ >= self->keep_alive_.pong_within)
      return self->Shut();
    if (!self->ping_sent_) {
      self->ping_sent_ = now;
      self->ping_due_ = true;
      self->WriteNext();
    }
    self->PingOnTime();
  });
}

void StreamClient::GoingAway(std::chrono::steady_clock::duration within) {
  if (closed_) return;
  if (!close_code_) return BeginClose(frames::close_code::going_away, within);
  if (timer_.expiry() > std::chrono::steady_clock::now() + within) ShutAfter(within);
}

void StreamClient::BeginClose(std::uint16_t code, std::chrono::steady_clock::duration within) {
  if (closed_ || close_code_) return;
  close_code_ = code;
  queue_.clear();
  queued_bytes_ = 0;
  missed_ = 0;
  ShutAfter(within);
  WriteNext();
}

// What the timer waited for before (the next ping, a longer closing) is given up.
void StreamClient::ShutAfter(std::chrono::steady_clock::duration within) {
  timer_.expires_after(within);
  timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    if (!error) self->Shut();
  });
}

void StreamClient::Shut() {
  if (closed_) return;
  closed_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  timer_.cancel();
  beast::error_code ignored;
  socket_.close(ignored);
}

void StreamClients::Add(const std::shared_ptr<StreamClient>& client) {
  // Pruned once the list has doubled, so a client costs a constant share of the pruning.
  if (clients_.size() >= 2 * pruned_size_ + 16) Prune();
  clients_.push_back(client);
}

void StreamClients::Prune() {
  std::erase_if(clients_,
                [](const std::weak_ptr<StreamClient>& client) { return client.expired(); });
  pruned_size_ = clients_.size();
}

void StreamClients::Broadcast(const std::string& scale, const std::function<std::string()>& make,
                              const ScaleChannel* reading_of) {
  Prune();
  StreamMessage message;
  for (const auto& weak : clients_) {
    const auto client = weak.lock();
    if (!client || !client->Wants(scale)) continue;
    if (!message) message = std::make_shared<const StreamText>(StreamText{make(), reading_of});
    client->Push(message);
  }
}

void StreamClients::GoingAway(std::chrono::steady_clock::duration within) {
  for (const auto& weak : clients_)
    if (const auto client = weak.lock()) client->GoingAway(within);
}

std::size_t StreamClients::Count() const {
  return static_cast<std::size_t>(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& weak) {
        const auto client = weak.lock();
        return client && client->Open();
      }));
}

}  // namespace hub::serve
