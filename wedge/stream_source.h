#pragma once
// Readings from the local hub's stream: a WebSocket client of /api/stream that connects
// again after a back-off whenever the connection fails or closes, forever.

#include <memory>
#include <optional>
#include <string>

#include "hub/asio.h"
#include "hub/backoff.h"
#include "scale/reading.h"

namespace wedge {

class ReadingListener {
 public:
  virtual void OnReading(scale::Reading&& reading) = 0;
  // A change of the source's state, for the user: "connected to ...", "lost ...".
  virtual void OnSourceNotice(const std::string& notice) = 0;
  // Whether the source is connected now.
  virtual void OnSourceState(bool connected) = 0;

 protected:
  ~ReadingListener() = default;
};

struct StreamAddress {
  std::string host, port, path;
};
// ws://HOST[:PORT][/PATH]; nothing for anything else.
std::optional<StreamAddress> ParseStreamAddress(const std::string& url);

class StreamSource {
 public:
  // Url must be a ws:// address ParseStreamAddress takes.
  StreamSource(asio::io_context& io, const std::string& url, std::string token,
               ReadingListener& listener);
  ~StreamSource();
  void Start();

 private:
  struct Session;
  void Connect();
  void Retry(const std::string& why);

  asio::io_context& io_;
  std::string url_;
  StreamAddress address_;
  std::string token_;
  ReadingListener& listener_;
  hub::Backoff backoff_;
  asio::steady_timer retry_timer_;
  std::shared_ptr<Session> session_;
  std::string last_problem_;
};

}  // namespace wedge
