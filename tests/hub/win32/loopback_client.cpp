#include "loopback_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAnswerWithin = std::chrono::seconds(5);

// The handshake's example key, and the accept value RFC 6455 derives from it.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(WSAGetLastError()) + ")");
}

SOCKET Connect(unsigned short port) {
  static const bool started = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) Fail("WSAStartup");
    return true;
  }();
  (void)started;
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(socket);
    Fail("connect to 127.0.0.1:" + std::to_string(port));
  }
  return socket;
}

void SendAll(SOCKET socket, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const int put = send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (put <= 0) Fail("send");
    sent += static_cast<std::size_t>(put);
  }
}

// Appends what arrives to Into; false once the deadline passed or the connection ended.
bool Receive(SOCKET socket, std::string& into, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval wait{static_cast<long>(left.count() / 1000000),
               static_cast<long>(left.count() % 1000000)};
  if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return false;
  char buffer[4096];
  const int got = recv(socket, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string Request(unsigned short port, const std::string& target, const std::string& headers) {
  std::string request = "GET " + target + " HTTP/1.1\r\n";
  if (headers.find("Host:") == std::string::npos)
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  return request + headers + "\r\n";
}

std::string HeaderValue(const std::string& head, std::string name) {
  std::string lower = head;
  const auto to_lower = [](std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  };
  to_lower(lower);
  to_lower(name);
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  const auto from = head.find_first_not_of(' ', at + name.size() + 3);
  return head.substr(from, head.find("\r\n", from) - from);
}

// Reads the status line and headers; what came after them stays in Bytes.
HttpAnswer ReadHead(SOCKET socket, std::string& bytes, Clock::time_point deadline) {
  HttpAnswer answer;
  std::size_t end;
  while ((end = bytes.find("\r\n\r\n")) == std::string::npos)
    if (!Receive(socket, bytes, deadline)) return answer;
  answer.head = bytes.substr(0, end);
  bytes.erase(0, end + 4);
  if (answer.head.starts_with("HTTP/1.1 ")) answer.status = std::atoi(answer.head.c_str() + 9);
  return answer;
}

// The hub may answer and close before it has taken all of an oversized request: what it
// did not take is no error here.
void SendWhatIsTaken(SOCKET socket, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const int put = send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
}

HttpAnswer ReadAnswer(SOCKET socket, const std::string& request) {
  const auto deadline = Clock::now() + kAnswerWithin;
  SendWhatIsTaken(socket, request);
  std::string bytes;
  HttpAnswer answer = ReadHead(socket, bytes, deadline);
  const std::string length = HeaderValue(answer.head, "Content-Length");
  const std::size_t body_size = length.empty() ? 0 : std::stoul(length);
  while (answer.status != 0 && bytes.size() < body_size && Receive(socket, bytes, deadline)) {
  }
  answer.body = bytes.substr(0, body_size);
  return answer;
}

}  // namespace

HttpAnswer HttpGet(unsigned short port, const std::string& target, const std::string& headers) {
  const SOCKET socket = Connect(port);
  HttpAnswer answer = ReadAnswer(socket, Request(port, target, headers));
  closesocket(socket);
  return answer;
}

HttpAnswer Exchange(unsigned short port, const std::string& request) {
  const SOCKET socket = Connect(port);
  HttpAnswer answer = ReadAnswer(socket, request);
  // Then a second request: a connection kept open answers it (the hub waits for it), a
  // closed one ends. No wait for a close that may come late on a busy machine.
  SendWhatIsTaken(socket, Request(port, "/api/scales", ""));
  const auto deadline = Clock::now() + kAnswerWithin;
  std::string more;
  answer.closed = !Receive(socket, more, deadline) && Clock::now() < deadline;
  closesocket(socket);
  return answer;
}

StreamReader::StreamReader(unsigned short port, const std::string& target,
                           const std::string& headers)
    : socket_(Connect(port)) {
  SendAll(socket_, Request(port, target,
                           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                               std::string(kKey) + "\r\nSec-WebSocket-Version: 13\r\n" + headers));
  answer_ = ReadHead(socket_, pending_, Clock::now() + kAnswerWithin);
}

StreamReader::~StreamReader() { closesocket(socket_); }

bool StreamReader::Upgraded() const {
  return answer_.status == 101 && HeaderValue(answer_.head, "Sec-WebSocket-Accept") == kAccept;
}

// The server's frames are unmasked, and it sends each text message as one whole frame.
std::optional<StreamReader::Frame> StreamReader::TakeFrame() {
  const auto octet = [this](std::size_t at) { return static_cast<unsigned char>(pending_[at]); };
  if (pending_.size() < 2) return std::nullopt;
  std::size_t header = 2, size = octet(1) & 0x7F;
  if (size >= 126) {
    header += size == 126 ? 2 : 8;
    if (pending_.size() < header) return std::nullopt;
    size = 0;
    for (std::size_t at = 2; at < header; ++at) size = size << 8 | octet(at);
  }
  if (pending_.size() < header + size) return std::nullopt;
  Frame frame{octet(0) & 0x0F, pending_.substr(header, size)};
  pending_.erase(0, header + size);
  return frame;
}

std::optional<std::string> StreamReader::Next(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    while (auto frame = TakeFrame()) {
      if (frame->opcode == 0x1) return frame->payload;
      if (frame->opcode == 0x8) return std::nullopt;  // the server closed the stream
      // A ping: the tests end long before an unanswered one would cost the connection.
    }
    if (!Receive(socket_, pending_, deadline)) return std::nullopt;
  }
}
