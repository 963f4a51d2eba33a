#pragma once
// A Windows test's connection to the pty relay outside Wine: one connection, one thing the
// relay plays for the test (an indicator or a broker), asked with one request at a time:
// calls from several threads (a test's filler sending lines while the test reads the line's
// settings) take turns, so that no reply is read by the wrong call.

#include <cstdint>
#include <mutex>
#include <string>

#include "wine/pty_relay_protocol.h"

class RelayConnection {
 public:
  RelayConnection();  // connected to the relay that run_under_wine.sh started
  ~RelayConnection();
  RelayConnection(const RelayConnection&) = delete;
  RelayConnection& operator=(const RelayConnection&) = delete;

  // One request, one reply's payload; a failure on the relay's side throws its message.
  std::string Call(pty_relay::Op code, const std::string& payload = {});

  static std::string NumberPayload(uint32_t value);

 private:
  void SendAll(const char* data, size_t size);
  void ReceiveExactly(char* data, size_t size);

  std::uintptr_t socket_;  // a SOCKET
  std::mutex turn_;        // one request and its reply at a time
};
