#include "wine/relay_connection_win32.h"

#include <winsock2.h>

#include <cstdlib>
#include <stdexcept>

namespace {

using namespace pty_relay;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("pty relay: " + what + " (error " + std::to_string(WSAGetLastError()) +
                           ")");
}

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) Fail("WSAStartup");
    return true;
  }();
  (void)started;
}

}  // namespace

RelayConnection::RelayConnection() {
  const char* port = std::getenv(kPortVariable);
  if (!port)
    throw std::runtime_error(std::string(kPortVariable) +
                             " is not set: run the test through run_under_wine.sh");
  StartWinsock();
  const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connection == INVALID_SOCKET) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(connection);
    Fail("connect to port " + std::string(port));
  }
  socket_ = connection;
}

RelayConnection::~RelayConnection() { closesocket(static_cast<SOCKET>(socket_)); }

std::string RelayConnection::NumberPayload(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

void RelayConnection::SendAll(const char* data, size_t size) {
  while (size > 0) {
    const int put = send(static_cast<SOCKET>(socket_), data, static_cast<int>(size), 0);
    if (put <= 0) Fail("send");
    data += put;
    size -= static_cast<size_t>(put);
  }
}

void RelayConnection::ReceiveExactly(char* data, size_t size) {
  while (size > 0) {
    const int got = recv(static_cast<SOCKET>(socket_), data, static_cast<int>(size), 0);
    if (got <= 0) Fail("receive");
    data += got;
    size -= static_cast<size_t>(got);
  }
}

std::string RelayConnection::Call(Op code, const std::string& payload) {
  const std::lock_guard turn(turn_);
  const Header request{code, static_cast<uint32_t>(payload.size())};
  SendAll(reinterpret_cast<const char*>(&request), sizeof request);
  SendAll(payload.data(), payload.size());
  Header answer;
  ReceiveExactly(reinterpret_cast<char*>(&answer), sizeof answer);
  std::string result(answer.Length, '\0');
  ReceiveExactly(result.data(), result.size());
  if (answer.Code != kDone) throw std::runtime_error("pty relay: " + result);
  return result;
}
