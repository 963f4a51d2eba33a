#pragma once
// Blocking HTTP and WebSocket clients for the server tests, each wait bounded so a fault
// fails a test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/serve/beast.h"

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the server closed the connection after answering (when asked)
};

// Sends Request as given (Host and all) to 127.0.0.1:Port and reads one answer; with
// Check_closed, then waits up to half a second to see whether the connection ends.
HttpReply Exchange(unsigned short port, const std::string& raw_request, bool check_closed = false);
// A request with Host: 127.0.0.1:PORT and the extra header lines given ("Name: value\r\n").
HttpReply Get(unsigned short port, const std::string& target, const std::string& headers = "");
HttpReply Post(unsigned short port, const std::string& target, const std::string& headers = "");

// The port in the hub's "serving http://127.0.0.1:PORT/" line, found in Text; 0 when the
// line is not there.
unsigned short ServedPort(const std::string& text);

// The sum of the values of the metric Name over its labels in a /metrics body; -1 when it
// is not there.
double MetricSum(const std::string& metrics, const std::string& name);

// A client of /api/stream.
class StreamClient {
 public:
  // A nonzero Receive_buffer makes the socket's receive buffer that small, so a client that
  // does not read soon fills it. Throws when the upgrade fails or is not done within 10 s.
  explicit StreamClient(unsigned short port, const std::string& target = "/api/stream",
                        int receive_buffer = 0);
  // The next message; nothing if none came within Limit (the client is of no further use
  // then).
  std::optional<std::string> Next(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next message whose text holds Part, skipping others.
  std::optional<std::string> NextWith(const std::string& part,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next message as JSON; throws when none comes within 10 s, rather than hanging.
  nlohmann::json Read();
  // The WebSocket goodbye with Code; true when the server returned it and ended the
  // connection within 5 s.
  bool Close(std::uint16_t code = 1000);
  void Drop();  // the connection closed without one

  void Send(const std::string& text);      // a text message
  void SendRaw(const std::string& bytes);  // bytes as they are, past the WebSocket layer
  void Ping(const std::string& payload);
  // The payloads of the pongs that came while messages were read.
  const std::vector<std::string>& Pongs() const { return pongs_; }
  // Reads on until the server closes the WebSocket and ends the connection: its close code,
  // or nothing when the connection ended without one or did not end within Limit.
  std::optional<std::uint16_t> CloseCode(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  boost::asio::io_context io_;
  websocket::stream<boost::asio::ip::tcp::socket> socket_;
  beast::flat_buffer buffer_;
  std::vector<std::string> pongs_;
  bool timed_out_ = false;  // a read was abandoned
};
