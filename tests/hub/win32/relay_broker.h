#pragma once
// A real mosquitto broker for a Windows test: Linux's own, started by the pty relay outside
// Wine on a free loopback port, anonymous, keeping nothing on disk. The Linux suite's
// MosquittoBroker, asked for over the relay.

#include <string>

#include "wine/relay_connection_win32.h"

class RelayBroker {
 public:
  RelayBroker();  // started
  RelayBroker(const RelayBroker&) = delete;
  RelayBroker& operator=(const RelayBroker&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // Dies as a crashed broker does: no goodbye to anyone.
  void Kill();
  // Starts again on the same port; returns once it accepts connections.
  void Start();

 private:
  RelayConnection relay_;
  int port_ = 0;
};
