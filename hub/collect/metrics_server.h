#pragma once
// The collector's /metrics: a small HTTP listener on the loop that answers GET /metrics
// with the text Metrics gives, and 404 to anything else, one request per connection.

#include <functional>
#include <memory>
#include <string>

#include "hub/asio.h"

namespace hub::collect {

class MetricsServer {
 public:
  // Listens on ADDRESS:PORT (checked by the configuration). Throws ConfigError when it
  // cannot.
  MetricsServer(asio::io_context& io, const std::string& listen, std::function<std::string()> metrics);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  void Stop();
  std::string Url() const;

 private:
  void Accept();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  const std::function<std::string()> metrics_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hub::collect
