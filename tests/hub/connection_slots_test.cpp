// Connection slots go to clients that speak: a head must come in time, the connection that
// waited longest for a request makes room at the limit, and a stream client must answer the
// server's pings. The server runs in this process with short limits, on a real socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http_client.h"
#include "hub/serve/http_server.h"

namespace hub::serve {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain TCP client that sends what it is told.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // What came within Limit, or up to the first End; Closed tells whether the server ended
  // the connection.
  std::string Receive(std::chrono::milliseconds limit, const std::string& end = "") {
    std::string got;
    const auto deadline = Clock::now() + limit;
    while (!closed_ && Clock::now() < deadline &&
           (end.empty() || got.find(end) == std::string::npos)) {
      pollfd watched{fd_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
      char buffer[4096];
      const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
      if (size <= 0) closed_ = true;
      else got.append(buffer, static_cast<std::size_t>(size));
    }
    return got;
  }
  // Waits up to Limit for the server to end the connection.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    Receive(limit);
    return closed_;
  }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

// A client frame with an all-zero mask, so the payload goes as it is.
std::string MaskedFrame(unsigned char opcode, const std::string& payload = "") {
  std::string frame{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
  return frame + std::string(4, '\0') + payload;
}

// Upgrades Client to the stream; true when the server agreed.
bool Upgrade(RawClient& client, unsigned short port) {
  client.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  return client.Receive(2s, "\r\n\r\n").rfind("HTTP/1.1 101", 0) == 0;
}

class ConnectionSlots : public ::testing::Test {
 protected:
  ~ConnectionSlots() override {
    io_.stop();
    if (loop_.joinable()) loop_.join();
  }
  unsigned short Serve(ServerLimits limits) {
    ServerConfig config;
    config.listen = "127.0.0.1:0";
    server_.emplace(io_, hub_, config, limits);
    server_->Start();
    loop_ = std::thread([this] { io_.run(); });
    return static_cast<unsigned short>(
        std::stoi(server_->Url().substr(server_->Url().rfind(':') + 1)));
  }

  asio::io_context io_;
  Hub hub_{io_};
  std::optional<HttpServer> server_;
  std::thread loop_;
};

TEST_F(ConnectionSlots, AHeadThatDoesNotComeInTimeEndsTheConnection) {
  ServerLimits limits;
  limits.head = 300ms;
  const unsigned short port = Serve(limits);
  RawClient dribbling(port);
  const auto started = Clock::now();
  dribbling.Send("GET /api/scales HTTP/1.1\r\nHo");
  EXPECT_TRUE(dribbling.ClosedWithin(5s));
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_EQ(Get(port, "/api/scales").status, 200);
}

TEST_F(ConnectionSlots, TheLongestWaitingConnectionMakesRoomAtTheLimit) {
  ServerLimits limits;
  limits.connections = 3;
  const unsigned short port = Serve(limits);
  RawClient first(port), second(port), third(port);
  first.Send("GET /api/sca");  // half a head is still waiting
  EXPECT_EQ(Get(port, "/api/scales").status, 200);
  EXPECT_TRUE(first.ClosedWithin(2s));
  EXPECT_FALSE(second.ClosedWithin(100ms));
  EXPECT_FALSE(third.ClosedWithin(100ms));
}

TEST_F(ConnectionSlots, WhenEverySlotIsBusyTheNewcomerIsToldSo) {
  ServerLimits limits;
  limits.connections = 2;
  const unsigned short port = Serve(limits);
  RawClient one(port), two(port);
  ASSERT_TRUE(Upgrade(one, port));
  ASSERT_TRUE(Upgrade(two, port));
  const HttpReply refused = Get(port, "/api/scales");
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("too many connections"), std::string::npos);
}

TEST_F(ConnectionSlots, AStreamClientThatDoesNotAnswerPingsIsDropped) {
  ServerLimits limits;
  limits.stream = {.ping_every = 100ms, .pong_within = 300ms};
  const unsigned short port = Serve(limits);
  RawClient answering(port), chatty(port);
  ASSERT_TRUE(Upgrade(answering, port));
  ASSERT_TRUE(Upgrade(chatty, port));
  const auto ping = std::string{static_cast<char>(0x89), 0};  // the server's, empty
  int pings = 0;
  const auto started = Clock::now();
  std::optional<Clock::duration> chatty_closed;
  while (Clock::now() - started < 1500ms) {
    // One sends a ping of its own now and then, but never a pong.
    if (!chatty.Closed()) chatty.Send(MaskedFrame(0x9, "hi"));
    if (chatty.ClosedWithin(50ms) && !chatty_closed) chatty_closed = Clock::now() - started;
    const std::string frames = answering.Receive(50ms);
    for (std::size_t at = frames.find(ping); at != std::string::npos;
         at = frames.find(ping, at + 2)) {
      ++pings;
      answering.Send(MaskedFrame(0xA));
    }
  }
  ASSERT_TRUE(chatty_closed);
  EXPECT_GE(*chatty_closed, 300ms);
  EXPECT_FALSE(answering.Closed());
  EXPECT_GE(pings, 2);
}

TEST(ConnectionLimit, FollowsTheDescriptorsTheSystemAllows) {
  EXPECT_EQ(ConnectionLimit(1024, 4), 512u);
  EXPECT_EQ(ConnectionLimit(256, 16), 256u - 64 - 48);
  EXPECT_EQ(ConnectionLimit(48, 4), 16u);
  EXPECT_EQ(ConnectionLimit(1 << 20, 300), 512u);
}

}  // namespace
}  // namespace hub::serve
