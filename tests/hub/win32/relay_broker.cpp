#include "relay_broker.h"

#include <cstring>
#include <stdexcept>

RelayBroker::RelayBroker() { Start(); }

void RelayBroker::Start() {
  const std::string reply = relay_.Call(pty_relay::kStartBroker);
  uint32_t port = 0;
  if (reply.size() != sizeof port)
    throw std::runtime_error("pty relay: short reply to starting a broker");
  std::memcpy(&port, reply.data(), sizeof port);
  port_ = static_cast<int>(port);
}

void RelayBroker::Kill() { relay_.Call(pty_relay::kKillBroker); }
