#pragma once
// A user of the hub's HTTP server, as tests and the soak are: a blocking client of
// /api/stream, and a reader of /metrics.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <string>

#include <nlohmann/json.hpp>

// The port in the hub's "serving http://127.0.0.1:PORT/" line, found in Text.
std::string ServedPort(const std::string& text);

class StreamClient {
 public:
  // Connects to /api/stream on 127.0.0.1:Port; a nonzero ReceiveBuffer makes the socket's
  // receive buffer that small, so a client that does not read soon fills it.
  explicit StreamClient(const std::string& port, int receive_buffer = 0);

  // The next message; throws when none comes within 10 s, rather than hanging.
  nlohmann::json Read();
  void Close();  // the WebSocket goodbye
  void Drop();   // the connection closed without one

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_{io_};
  boost::beast::flat_buffer buffer_;
};

// The body of GET /metrics.
std::string MetricsOf(const std::string& port);
// The sum of the values of the metric Name over its labels; -1 when it is not there.
double MetricSum(const std::string& metrics, const std::string& name);
