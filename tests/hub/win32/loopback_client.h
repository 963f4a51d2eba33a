#pragma once
// Plain HTTP and WebSocket clients over Winsock for the hub listening on 127.0.0.1: the
// requests exactly as written, and every wait bounded so a fault fails a test instead of
// hanging it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct HttpAnswer {
  int status = 0;    // 0 when no answer came
  std::string head;  // the status line and headers
  std::string body;
  bool closed = false;  // the hub ended the connection after answering (Exchange only)
};

// GET Target with Host: 127.0.0.1:PORT, or the Host and other header lines given in
// Headers ("Name: value\r\n"), and reads the answer.
HttpAnswer HttpGet(unsigned short port, const std::string& target, const std::string& headers = "");

// Sends Request exactly as given and reads the answer, then waits up to half a second to see
// whether the hub ends the connection.
HttpAnswer Exchange(unsigned short port, const std::string& request);

// A client of the WebSocket stream at Target.
class StreamReader {
 public:
  // Asks to upgrade GET Target, with the extra header lines given; Upgraded() tells whether
  // the server agreed.
  StreamReader(unsigned short port, const std::string& target, const std::string& headers = "");
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // The server's answer to the upgrade request.
  const HttpAnswer& Answer() const { return answer_; }
  // 101 with the accept key the handshake calls for.
  bool Upgraded() const;
  // The next text message; nothing when none came within Limit or the stream ended.
  std::optional<std::string> Next(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Frame {
    int opcode;
    std::string payload;
  };
  // The first frame of what was received, when all of it came.
  std::optional<Frame> TakeFrame();

  std::uintptr_t socket_;  // a SOCKET
  HttpAnswer answer_;
  std::string pending_;  // bytes received past the last message taken
};
