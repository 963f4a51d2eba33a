// A stream client whose connection fails while bytes it sent are still to be read. The
// server's loop is driven here, so that the failure and the bytes are seen in one turn: the
// failed write is handled first, and the read that completed with it comes after.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hub/serve/websocket_stream.h"

namespace hub::serve {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

Request UpgradeRequest() {
  Request upgrade{http::verb::get, "/api/stream", 11};
  upgrade.set(http::field::host, "127.0.0.1");
  upgrade.set(http::field::upgrade, "websocket");
  upgrade.set(http::field::connection, "Upgrade");
  upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  upgrade.set(http::field::sec_websocket_version, "13");
  return upgrade;
}

TEST(StreamClient, ABrokenFrameReadAfterTheConnectionFailedIsLetGo) {
  // Held by the loop's thread too, which is left behind if the loop never ends.
  struct Loop {
    asio::io_context io;
    std::atomic<bool> ended = false;
  };
  const auto loop = std::make_shared<Loop>();

  // The client's receive buffer and the server's send buffer are small, and the client
  // never reads: what the server writes soon waits for room.
  tcp::acceptor acceptor(loop->io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(loop->io);
  client.open(tcp::v4());
  client.set_option(asio::socket_base::receive_buffer_size(4096));
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  acceptor.close();
  accepted.set_option(asio::socket_base::send_buffer_size(4096));

  std::weak_ptr<StreamClient> watched;
  {
    std::shared_ptr<StreamClient> stream(new StreamClient(
        std::move(accepted), std::nullopt, std::make_shared<int>(0), StreamClient::KeepAlive{}));
    watched = stream;
    stream->Start(UpgradeRequest());
  }
  std::string reply;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       reply.find("\r\n\r\n") == std::string::npos &&
       std::chrono::steady_clock::now() < deadline;) {
    loop->io.run_for(10ms);
    char buffer[256];
    const ssize_t got = recv(client.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;

  // More than both buffers hold: the server's write waits.
  for (int i = 0; i < 4; ++i) {
    if (const auto stream = watched.lock())
      stream->Push(std::make_shared<const StreamText>(StreamText{std::string(64 * 1024, 'r')}));
  }
  for (int turn = 0; turn < 10; ++turn) loop->io.poll();
  ASSERT_FALSE(watched.expired());

  // A frame that breaks the protocol (it is not masked), and at once a reset: the server's
  // next turn finds its write failed and the frame there to read.
  const std::string unmasked = "\x81\x01x";
  ASSERT_EQ(send(client.native_handle(), unmasked.data(), unmasked.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(unmasked.size()));
  client.set_option(asio::socket_base::linger(true, 0));
  client.close();

  std::thread runner([loop] {
    loop->io.restart();
    loop->io.run_for(5s);
    loop->ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!loop->ended && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (!loop->ended) {
    runner.detach();  // it spins in a handler until the program ends
    FAIL() << "the server's loop is still in a handler after 10 s";
  }
  runner.join();
  EXPECT_TRUE(watched.expired()) << "the client outlived its connection";
}

// A stream client on the test's loop, upgraded; the client end never reads unless told.
struct UpgradedClient {
  asio::io_context io;
  tcp::socket client{io};
  std::shared_ptr<StreamClient> stream;
  std::string received;

  UpgradedClient() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    stream.reset(new StreamClient(acceptor.accept(), std::nullopt, std::make_shared<int>(0),
                                  StreamClient::KeepAlive{}));
    stream->Start(UpgradeRequest());
  }
  // Turns the loop and reads what came until Done holds for it, within five seconds.
  bool ReceiveUntil(const std::function<bool(const std::string&)>& done) {
    for (const auto deadline = std::chrono::steady_clock::now() + 5s; !done(received);) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io.poll();
      char buffer[64 * 1024];
      const ssize_t got = recv(client.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
      else std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// After the hub was kept off the CPU, one turn of its loop reads every port's backlog and
// makes more messages than a client's queue holds. A client whose socket has room gets them
// all: they go out as they come, not once the turn is over.
TEST(StreamClient, ABurstOfOneTurnReachesAClientWithRoomWhole) {
  UpgradedClient upgraded;
  ASSERT_TRUE(upgraded.ReceiveUntil(
      [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }));
  upgraded.received.clear();

  // Four times the queue, well within what the loopback connection holds unread.
  constexpr int messages = 4096;
  static_assert(messages * 256 >= 4 * StreamClient::queue_bytes);
  for (int i = 0; i < messages; ++i) {
    auto message = std::make_shared<StreamText>();
    message->text = "<" + std::to_string(i) + ">";
    message->text.resize(256, '.');
    upgraded.stream->Push(std::move(message));
  }
  EXPECT_TRUE(upgraded.ReceiveUntil([](const std::string& got) {
    return got.find("<" + std::to_string(messages - 1) + ">") != std::string::npos;
  }));
  EXPECT_EQ(Count(upgraded.received, "\"missed\""), 0u);
  EXPECT_EQ(Count(upgraded.received, ">..."), static_cast<std::size_t>(messages));
}

}  // namespace
}  // namespace hub::serve
