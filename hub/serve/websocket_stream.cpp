#include "websocket_stream.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace hub::serve {

StreamClient::StreamClient(beast::tcp_stream&& stream, std::optional<std::string> scale,
                           std::shared_ptr<const void> ticket)
    : socket_(std::move(stream)), scale_(std::move(scale)), ticket_(std::move(ticket)) {}

void StreamClient::Start(Request request) {
  // The WebSocket's own timeouts replace the HTTP session's.
  beast::get_lowest_layer(socket_).expires_never();
  socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::server, "indicator-hub");
  }));
  socket_.read_message_max(1024);
  socket_.text(true);
  socket_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
    if (error) {
      self->closed_ = true;
      return;
    }
    self->open_ = true;
    self->ReadNext();
    self->WriteNext();
  });
}

void StreamClient::Push(StreamMessage message) {
  if (closed_) return;
  if (queue_.size() >= queue_limit) {
    queue_.pop_front();
    ++missed_;
  }
  queue_.push_back(std::move(message));
  WriteNext();
}

void StreamClient::WriteNext() {
  if (!Open() || writing_ || (queue_.empty() && missed_ == 0)) return;
  // After a notice, a message: under a flood that refills the queue between two writes, a
  // client still gets the newest readings, not notices alone.
  if (missed_ > 0 && (!notice_last_ || queue_.empty())) {
    sending_ = std::make_shared<const std::string>(nlohmann::json{{"type", "missed"}, {"count", missed_}}.dump());
    missed_ = 0;
    notice_last_ = true;
  } else {
    sending_ = std::move(queue_.front());
    queue_.pop_front();
    notice_last_ = false;
  }
  writing_ = true;
  socket_.async_write(asio::buffer(*sending_), [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->writing_ = false;
    if (error) {
      self->closed_ = true;
      self->queue_.clear();
      return;
    }
    self->WriteNext();
  });
}

// What a client sends is not used; reading keeps the connection's pings and closing going.
void StreamClient::ReadNext() {
  socket_.async_read(incoming_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) {
      self->closed_ = true;
      self->queue_.clear();
      return;
    }
    self->incoming_.clear();
    self->ReadNext();
  });
}

void StreamClients::Broadcast(const std::string& scale, const std::function<std::string()>& make) {
  std::erase_if(clients_, [](const std::weak_ptr<StreamClient>& client) { return client.expired(); });
  StreamMessage message;
  for (const auto& weak : clients_) {
    const auto client = weak.lock();
    if (!client || !client->Wants(scale)) continue;
    if (!message) message = std::make_shared<const std::string>(make());
    client->Push(message);
  }
}

std::size_t StreamClients::Count() const {
  return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [](const auto& weak) {
    const auto client = weak.lock();
    return client && client->Open();
  }));
}

}  // namespace hub::serve
