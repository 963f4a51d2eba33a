// The real hub among hostile clients: for a few seconds, threads of them send random bytes,
// mangled requests, broken WebSocket frames and half requests, and leave by resets and
// abrupt closes, while a well-behaved client keeps asking for the scales and another keeps
// watching the stream. Every answer the good clients get is right, every reading the watcher
// does not get is one the hub counted as missed, and once the crowd has gone the hub still
// answers, holds no more descriptors than before it came and little more memory, and ends
// cleanly when told to. Every wait here has a deadline, the indicators' writes included, so
// a hub that stops turning its loop fails the test instead of hanging it.
//
// Each thread's clients come from a generator seeded from one number, shown with any
// failure; HOSTILE_SEED=N runs with another.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "hub_process.h"
#include "private_ports_directory.h"
#include "process_usage.h"
#include "pty_indicator.h"
#include "sanitizer_build.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Random = std::mt19937;

constexpr const char* kToken = "hostile-clients-token";
constexpr int kDockCom = 90, kFloorCom = 91;
constexpr int kHostileThreads = 4;  // each with one connection at a time: far below the hub's limit
constexpr auto kWarmUp = 1s;
constexpr auto kOnslaught = 6s;
constexpr std::uint32_t kDefaultSeed = 20240611;

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A count once it has held still for half a second, as the hub takes the last clients'
// goodbyes (which a busy machine may delay); its latest after 10 s in any case.
int SettledCount(const std::function<int()>& count) {
  int latest = count();
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(500ms);
    const int now = count();
    if (now == latest) break;
    latest = now;
  }
  return latest;
}

// What went wrong in the clients' threads, gathered for the test's own thread to report
// (where the seed is in scope); the first few are kept whole.
class Problems {
 public:
  void Add(const std::string& what) {
    const std::lock_guard lock(mutex_);
    if (count_++ < 10) kept_ += "\n  " + what.substr(0, 400);
  }
  int Count() const {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  std::string Text() const {
    const std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  std::string kept_;
};

int Pick(Random& random, int below) {
  return std::uniform_int_distribution<int>(0, below - 1)(random);
}
bool Coin(Random& random) { return Pick(random, 2) == 0; }
std::string RandomBytes(Random& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(Pick(random, 256));
  return bytes;
}

// A bare TCP connection whose every wait is bounded, for clients that do not follow the
// protocol. Failures to send are expected: the hub may close on them first.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval second{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    // Small writes leave as separate segments, so the hub reads frames and heads in pieces.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected_) error_ = errno;
  }
  ~RawClient() { Close(false); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  int Error() const { return error_; }
  // The server ended the connection (a read found its end or a reset).
  bool Ended() const { return ended_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Bytes in pieces of random sizes, some after a short pause.
  bool Drip(Random& random, std::string_view bytes) {
    while (!bytes.empty()) {
      const auto piece = std::min<std::size_t>(bytes.size(), 1 + Pick(random, 64));
      if (!Send(bytes.substr(0, piece))) return false;
      bytes.remove_prefix(piece);
      if (Pick(random, 8) == 0) std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // What comes within Limit, until the connection ends, Most bytes came, or (given) Until
  // is in what came.
  std::string Receive(std::chrono::milliseconds limit, std::size_t most = 64 * 1024,
                      std::string_view until = {}) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < most && (until.empty() || got.find(until) == std::string::npos)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[16 * 1024];
      const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
      if (size <= 0) {
        ended_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(size));
    }
    return got;
  }
  // With Reset, the connection ends with a reset instead of an orderly close.
  void Close(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
      const linger abort{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool ended_ = false;
  int error_ = 0;
};

// A well-behaved client: a few requests on one connection, each answer awaited within Limit.
class PoliteClient {
 public:
  struct Answer {
    int status = 0;
    std::string body;
    std::string error;  // why there is no answer
  };

  PoliteClient(unsigned short port, std::chrono::milliseconds limit)
      : stream_(io_), port_(port), limit_(limit) {}

  std::string Connect() {
    stream_.expires_after(limit_);
    const auto error = Await([&](auto done) {
      stream_.async_connect({boost::asio::ip::make_address("127.0.0.1"), port_}, std::move(done));
    });
    return error ? "connect: " + error.message() : "";
  }

  Answer Get(const std::string& target) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    stream_.expires_after(limit_);
    if (const auto error = Await([&](auto done) {
          boost::asio::async_write(stream_, boost::asio::buffer(request), std::move(done));
        }))
      return {0, "", "GET " + target + ": sending: " + error.message()};
    http::response<http::string_body> response;
    if (const auto error = Await(
            [&](auto done) { http::async_read(stream_, buffer_, response, std::move(done)); }))
      return {0, "", "GET " + target + ": no answer: " + error.message()};
    return {static_cast<int>(response.result_int()), response.body(), ""};
  }

 private:
  template <typename Start>
  beast::error_code Await(Start start) {
    beast::error_code result = boost::asio::error::would_block;
    start([&result](beast::error_code error, auto&&...) { result = error; });
    io_.restart();
    io_.run();  // the stream's time limit ends a wait that lasts too long
    return result;
  }

  boost::asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  unsigned short port_;
  std::chrono::milliseconds limit_;
};

// What is wrong with an answer about the scales (All: the list; otherwise dock's own), if
// anything: both scales are there, streaming, in valid JSON.
std::string WrongWith(const PoliteClient::Answer& answer, bool all) {
  if (!answer.error.empty()) return answer.error;
  const std::string what = all ? "/api/scales: " : "/api/scales/dock: ";
  if (answer.status != 200)
    return what + "status " + std::to_string(answer.status) + " " + answer.body;
  const json body = json::parse(answer.body, nullptr, false);
  if (body.is_discarded()) return what + "not JSON: " + answer.body;
  const bool listed = !all || (body.is_array() && body.size() == 2 && body[1].is_object() &&
                               body[1].value("name", "") == "floor");
  const json dock = all ? (body.is_array() && !body.empty() ? body[0] : json()) : body;
  if (!listed || !dock.is_object() || dock.value("name", "") != "dock" ||
      dock.value("state", "") != "streaming")
    return what + "unexpected: " + answer.body;
  return "";
}

// A WebSocket frame as a client sends it; Declared, when given, is the length the header
// claims instead of the payload's.
std::string Frame(std::uint8_t first, std::string_view payload, bool masked = true,
                  std::uint64_t declared = ~0ull) {
  const std::uint64_t length = declared == ~0ull ? payload.size() : declared;
  const char mask_bit = masked ? '\x80' : '\0';
  std::string frame(1, static_cast<char>(first));
  if (length < 126) {
    frame += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length <= 0xffff) {
    frame += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  }
  const char key[4] = {'\x3a', '\x5c', '\x91', '\x07'};
  if (masked) frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return frame;
}

// Frames that break the protocol one way or another, with some that keep it in between.
std::string HostileFrames(Random& random) {
  std::string frames;
  for (int count = 1 + Pick(random, 4); count > 0; --count) {
    switch (Pick(random, 14)) {
      case 0:
        frames += RandomBytes(random, 1 + Pick(random, 2000));
        break;
      case 1:
        frames += Frame(0x81, "a text the hub reads and ignores");
        break;
      case 2:
        frames += Frame(0x81, "", true, Coin(random) ? 0x7fffffffffffffffull : 1ull << 40);
        break;
      case 3:
        frames += Frame(0x82, std::string(1025 + Pick(random, 60000), 'x'));
        break;
      case 4:
        frames += Frame(0x81, "unmasked", false);
        break;
      case 5:
        for (int pings = 1 + Pick(random, 50); pings > 0; --pings)
          frames += Frame(0x89, RandomBytes(random, Pick(random, 126)));
        break;
      case 6:
        frames += Frame(0x89, std::string(126 + Pick(random, 200), 'p'));
        break;  // a control frame too long
      case 7:
        frames += Frame(0x01, "frag") + Frame(0x00, "men") + Frame(0x80, "ted");
        break;
      case 8:
        frames += Frame(0x01, std::string(600, 'a')) + Frame(0x00, std::string(600, 'b')) +
                  Frame(0x80, "c");
        break;
      case 9:
        frames += Frame(0x80, "a continuation of nothing");
        break;
      case 10:
        frames += Frame(0x01, "begun") + Frame(0x81, "and another begun");
        break;
      case 11:
        frames += Frame(0x09, "a fragmented ping");
        break;
      case 12:
        frames += Frame(static_cast<std::uint8_t>(0x80 | (1 + Pick(random, 7)) << 4 | 1),
                        "reserved bits");
        break;
      default: {
        const std::string closes[] = {"\x03",     "\x03\xe7", "\x03\xed", "\x03\xe8\xff\xfe",
                                      "\x03\xe8", ""};
        frames += Frame(0x88, closes[Pick(random, 6)]);
      }
    }
  }
  if (Coin(random) && !frames.empty())
    frames[Pick(random, static_cast<int>(frames.size()))] ^=
        static_cast<char>(1 << Pick(random, 8));
  return frames;
}

// Requests that are right, for the mutations to start from.
std::vector<std::string> ValidRequests(unsigned short port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  return {
      "GET /api/scales HTTP/1.1\r\n" + host + "\r\n",
      "GET /api/scales/floor HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n",
      "GET /api/scales/dock/stable?timeout=0.5 HTTP/1.1\r\n" + host + "\r\n",
      "POST /api/scales/dock/tare HTTP/1.1\r\n" + host + bearer + "Content-Length: 0\r\n\r\n",
      "POST /api/scales/dock/tare HTTP/1.1\r\n" + host + bearer +
          "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "OPTIONS /api/scales/dock/tare HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" +
          std::to_string(port) + "\r\nAccess-Control-Request-Method: POST\r\n\r\n",
      "GET /metrics HTTP/1.1\r\n" + host + "\r\n",
      "GET / HTTP/1.1\r\n" + host + "\r\n",
      "GET /api/stream?scale=floor HTTP/1.1\r\n" + host + upgrade + "\r\n",
  };
}

// Request mangled a few times over: bytes flipped, put in and taken out; the method, target,
// headers, length and chunks made absurd; bytes of 0x80 and over and NULs in the target and
// the header values.
std::string Mutated(Random& random, std::string request) {
  const auto at = [&](std::size_t from = 0) {
    return request.size() > from
               ? from +
                     static_cast<std::size_t>(Pick(random, static_cast<int>(request.size() - from)))
               : request.size();
  };
  const auto after_head_line = [&] { return std::min(request.size(), request.find("\r\n") + 2); };
  for (int count = 1 + Pick(random, 4); count > 0; --count) {
    switch (Pick(random, 13)) {
      case 0:
        if (!request.empty()) request[at()] ^= static_cast<char>(1 << Pick(random, 8));
        break;
      case 1:
        request.insert(at(), RandomBytes(random, 1 + Pick(random, 16)));
        break;
      case 2:
        request.erase(at(), 1 + Pick(random, 16));
        break;
      case 3: {  // into the target
        const std::string odd[] = {
            std::string(1, '\0'), "\x80", "\xff\xfe", "\xc3\x28", "%00", "%ff", "/../",
            "?scale=\xe9"};
        request.insert(std::min(request.size(), request.find(' ') + 1 + Pick(random, 6)),
                       odd[Pick(random, 8)]);
        break;
      }
      case 4: {  // into a header's value
        const auto colon = request.find(": ", at());
        request.insert(colon == std::string::npos ? at() : colon + 2,
                       Coin(random) ? std::string(1, '\0') : "\x85\xff");
        break;
      }
      case 5:
        request.insert(after_head_line(),
                       "X-Padding: " + std::string(1000 + Pick(random, 70000), 'h') + "\r\n");
        break;
      case 6:
        request.insert(std::min(request.size(), request.find(' ') + 1),
                       std::string(1 + Pick(random, 20000), 'a'));
        break;
      case 7: {
        const std::string methods[] = {"BREW",     "get",    std::string("G\0T", 3), "CONNECT",
                                       "\xff\xfe", "DELETE", std::string(5000, 'M'), ""};
        request.replace(0, request.find(' '), methods[Pick(random, 8)]);
        break;
      }
      case 8: {
        const std::string lengths[] = {
            "18446744073709551616", "99999999999", "-1", "1e9", "4, 5", "0x10", " "};
        request.insert(after_head_line(), "Content-Length: " + lengths[Pick(random, 7)] + "\r\n");
        break;
      }
      case 9: {
        const std::string chunks[] = {
            "fffffffffffffffffff\r\n", "zz\r\nhello\r\n",
            "5\r\nhelloXX0\r\n\r\n",   "5;" + std::string(9000, 'e') + "\r\nhello\r\n0\r\n\r\n",
            "-5\r\nhello\r\n",         "1000000\r\n" + std::string(8000, 'b')};
        const auto blank = request.find("\r\n\r\n");
        request.insert(
            std::min(request.size(), blank == std::string::npos ? request.size() : blank + 2),
            "Transfer-Encoding: chunked\r\n");
        request += chunks[Pick(random, 6)];
        break;
      }
      case 10: {  // a line repeated: repeated headers, or pipelined requests
        const std::size_t from = at();
        const std::string piece = request.substr(from, 1 + Pick(random, 80));
        for (int times = Pick(random, 20); times > 0; --times) request.insert(from, piece);
        break;
      }
      case 11: {
        const auto version = request.find("HTTP/1.1");
        const std::string versions[] = {"HTTP/9.9", "HTTP/1.1x", "HTTP/0.9",
                                        "HTTP/",    "http/1.1",  "HTTP/1.10"};
        if (version != std::string::npos) request.replace(version, 8, versions[Pick(random, 6)]);
        break;
      }
      default:
        request.resize(at());
        break;  // cut short
    }
  }
  return request;
}

// The start of an answer the hub sends: "HTTP/d.d ddd ".
bool LooksLikeAnAnswer(const std::string& reply) {
  const auto digit = [&](std::size_t i) {
    return reply.size() > i && reply[i] >= '0' && reply[i] <= '9';
  };
  return reply.starts_with("HTTP/") && digit(5) && reply[6] == '.' && digit(7) && reply[8] == ' ' &&
         digit(9) && digit(10) && digit(11);
}

// One hostile client, from connecting to leaving; an answer it waits for may take up to
// Limit, as a good client's may.
void HostileClient(Random& random, unsigned short port, const std::vector<std::string>& valid,
                   std::chrono::milliseconds limit, Problems& problems) {
  RawClient client(port);
  if (!client.Connected())
    return problems.Add(std::string("a connection was not accepted: ") +
                        std::strerror(client.Error()));
  const bool reset = Coin(random);
  const std::string& request = valid[Pick(random, static_cast<int>(valid.size()))];
  switch (Pick(random, 7)) {
    case 0:
      break;   // connects and leaves
    case 1: {  // random bytes, sometimes after a plausible start
      client.Drip(random,
                  (Coin(random) ? "GET /" : "") + RandomBytes(random, 1 + Pick(random, 8192)));
      client.Receive(50ms);
      break;
    }
    case 2:
    case 3: {  // a mangled request; whatever comes back is an HTTP answer
      const std::string mangled = Mutated(random, request);
      if (!(Coin(random) ? client.Drip(random, mangled) : client.Send(mangled))) break;
      const std::string reply = client.Receive(100ms, 16);
      if (!reply.empty() && !LooksLikeAnAnswer(reply)) {
        std::string shown;
        for (unsigned char byte : mangled.substr(0, 200)) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, byte >= 0x20 && byte < 0x7f ? "%c" : "\\x%02x",
                        byte);
          shown += escaped;
        }
        problems.Add("answered \"" + reply + "\" to \"" + shown + "\"");
      }
      break;
    }
    case 4: {  // half a head, then gone
      client.Drip(random, request.substr(0, static_cast<std::size_t>(
                                                Pick(random, static_cast<int>(request.size())))));
      std::this_thread::sleep_for(std::chrono::milliseconds(Pick(random, 30)));
      break;
    }
    case 5: {  // requests pipelined and their answers never read
      std::string many;
      for (int count = 2 + Pick(random, 60); count > 0; --count) many += valid[Pick(random, 2)];
      client.Send(many);
      std::this_thread::sleep_for(std::chrono::milliseconds(Pick(random, 20)));
      break;
    }
    default: {  // the stream, then frames that break its protocol
      const std::string targets[] = {"/api/stream", "/api/stream?scale=dock",
                                     "/api/stream?scale=floor"};
      std::string upgrade = valid.back();
      upgrade.replace(upgrade.find("/api/stream?scale=floor"), 23, targets[Pick(random, 3)]);
      if (!client.Send(upgrade)) break;
      if (Coin(random)) {
        const std::string reply = client.Receive(limit, 64 * 1024, "\r\n\r\n");
        if (reply.find(" 101 ") == std::string::npos) {
          problems.Add("no WebSocket upgrade for " + upgrade.substr(0, upgrade.find('\r')) + ": " +
                       (!reply.empty() ? "\"" + reply.substr(0, reply.find('\r')) + "\""
                        : client.Ended()
                            ? "the connection ended unanswered"
                            : "nothing within " + std::to_string(limit.count()) + " ms"));
          break;
        }
      }
      client.Drip(random, HostileFrames(random));
      client.Receive(std::chrono::milliseconds(Pick(random, 60)));
      if (Coin(random) && client.Send(Frame(0x88, "\x03\xe8"))) client.Receive(100ms, 1 << 20);
    }
  }
  client.Close(reset);
}

}  // namespace

TEST(HostileClients, TheHubServesGoodClientsThroughAnOnslaughtAndRecovers) {
  const char* seed_text = std::getenv("HOSTILE_SEED");
  const std::uint32_t seed =
      seed_text ? static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 10)) : kDefaultSeed;
  SCOPED_TRACE("HOSTILE_SEED=" + std::to_string(seed));
  const auto answer_limit = kUnderAddressSanitizer ? 10s : 5s;

  PtyIndicator dock(kDockCom), floor(kFloorCom);
  const std::string config =
      PrivatePortsDirectory() + "/hostile-" + std::to_string(getpid()) + ".toml";
  // The ports are never given up for silence: on a crowded machine the indicators' thread
  // can be kept waiting longer than the hub's silence limit, which is no client's doing.
  std::ofstream(config) << "[server]\ntoken = \"" << kToken << "\"\n"
                        << "[scale.dock]\nport = \"COM" << kDockCom
                        << "\"\nformat = \"st\"\ntare = \"T\\r\\n\"\nsilence_ms = 0\n"
                        << "[scale.floor]\nport = \"COM" << kFloorCom
                        << "\"\nformat = \"st\"\nsilence_ms = 0\n";
  HubProcess hub({"serve", "--config", config, "--listen", "127.0.0.1:0"});
  const unsigned short port = ServedPort(hub.ErrorOutput("serving http://"));
  std::filesystem::remove(config);
  ASSERT_NE(port, 0) << hub.ErrorOutput();

  // Both scales send stable readings numbered 1, 2, ... every 5 ms; the dock's indicator
  // takes the tares it is sent, as a real one does. A port the hub no longer reads fills
  // up: then the indicators stop, and say so.
  Problems line_problems;
  std::atomic<bool> streaming = true;
  std::thread indicators([&] {
    for (int number = 1; streaming; ++number) {
      char line[32];
      std::snprintf(line, sizeof line, "ST,GS,+%04d.%03dkg\r\n", number / 1000 % 10000,
                    number % 1000);
      for (PtyIndicator* indicator : {&dock, &floor}) {
        if (!indicator->SendWithin(line, answer_limit)) {
          return line_problems.Add("the hub read nothing from " + indicator->PortName() + " for " +
                                   std::to_string(answer_limit.count()) + " s");
        }
      }
      dock.Receive();
      std::this_thread::sleep_for(5ms);
    }
  });

  // The watcher: each scale's readings in order, every one it did not get counted in a notice.
  Problems stream_problems;
  std::atomic<long> watched = 0, gaps = 0, told_missed = 0;
  std::atomic<bool> watching = true;
  std::unique_ptr<StreamClient> watcher;
  std::thread watch;
  const auto start_watching = [&] {
    watcher = std::make_unique<StreamClient>(port);
    watch = std::thread([&] {
      std::map<std::string, long> last;
      while (watching) try {
          const json message = watcher->Read();
          if (message["type"] == "missed") told_missed += message["count"].get<long>();
          if (message["type"] == "state" && message["state"] != "streaming")
            stream_problems.Add("a scale was reported " + message.dump());
          if (message["type"] != "reading") continue;
          const std::string raw = message["reading"]["raw"];  // ST,GS,+NNNN.NNNkg
          const long number = std::stol(raw.substr(7, 4) + raw.substr(12, 3));
          long& previous = last[message["scale"]];
          if (previous && number <= previous)
            stream_problems.Add("out of order: " + raw + " after " + std::to_string(previous));
          if (previous && number > previous + 1) gaps += number - previous - 1;
          previous = number;
          ++watched;
        } catch (const std::exception& error) {
          stream_problems.Add(std::string("the stream client: ") + error.what());
          return;
        }
    });
  };

  // The hostile crowd and the polite client, for a while.
  Problems hostile_problems, polite_problems;
  std::atomic<long> hostile_clients = 0, good_answers = 0;
  const auto onslaught = [&](std::chrono::milliseconds length, std::uint32_t round,
                             const std::function<void()>& meanwhile) {
    const auto end = std::chrono::steady_clock::now() + length;
    const std::vector<std::string> valid = ValidRequests(port);
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < kHostileThreads; ++i)
      threads.emplace_back([&, i] {
        std::seed_seq sequence{seed, round, i};
        Random random(sequence);
        while (std::chrono::steady_clock::now() < end) {
          HostileClient(random, port, valid, answer_limit, hostile_problems);
          ++hostile_clients;
        }
      });
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end && polite_problems.Count() == 0) {
        PoliteClient client(port, answer_limit);
        if (const std::string error = client.Connect(); !error.empty()) {
          polite_problems.Add(error);
          break;
        }
        for (int i = 0; i < 4; ++i) {
          const bool all = i % 2 == 0;
          if (const std::string wrong =
                  WrongWith(client.Get(all ? "/api/scales" : "/api/scales/dock"), all);
              !wrong.empty()) {
            polite_problems.Add(wrong);
            break;
          }
          ++good_answers;
        }
        std::this_thread::sleep_for(2ms);  // a pace that leaves the loopback's ports to spare
      }
    });
    meanwhile();
    for (auto& thread : threads) thread.join();
  };

  // A failed assertion returns early: the threads stop and are joined on the way out.
  struct StopThreads {
    std::function<void()> stop;
    ~StopThreads() { stop(); }
  } stop_threads{[&] {
    watching = false;  // the watcher reads once more, while readings still come
    if (watch.joinable()) watch.join();
    streaming = false;
    if (indicators.joinable()) indicators.join();
  }};

  const auto scales_answer = [&] {
    PoliteClient client(port, answer_limit);
    if (std::string error = client.Connect(); !error.empty()) return error;
    return WrongWith(client.Get("/api/scales"), true);
  };
  // Both scales streaming before the watcher connects: its greeting says each one's state.
  const auto floor_streaming = [&] {
    PoliteClient client(port, answer_limit);
    if (!client.Connect().empty()) return false;
    const auto answer = client.Get("/api/scales/floor");
    const json body = json::parse(answer.body, nullptr, false);
    return answer.status == 200 && body.is_object() && body.value("state", "") == "streaming";
  };
  ASSERT_TRUE(Eventually([&] { return scales_answer().empty(); })) << scales_answer();
  ASSERT_TRUE(Eventually(floor_streaming));
  start_watching();
  ASSERT_TRUE(Eventually([&] { return watched >= 20; })) << stream_problems.Text();

  // A first round warms the allocator and the hub's buffers; then the hub is measured with
  // only the watcher connected.
  onslaught(kWarmUp, 0, [] {});
  const int descriptors_before = SettledCount([&] { return OpenDescriptorCount(hub.Pid()); });
  const long resident_before = ResidentKb(hub.Pid());

  // The stream keeps coming, and every request of the good client is answered right within
  // the limit (its problems, below). How many in a second is the machine's share of the
  // CPU, not the hub's behaviour: only that some came is asserted.
  const long watched_before = watched, answered_before = good_answers;
  onslaught(kOnslaught, 1, [&] {
    const auto end = std::chrono::steady_clock::now() + kOnslaught;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(500ms);
      hub.ErrorOutput("", 1ms);  // kept from filling its pipe
    }
  });

  EXPECT_EQ(line_problems.Count(), 0) << line_problems.Text();
  EXPECT_GT(hostile_clients, 100);
  EXPECT_EQ(hostile_problems.Count(), 0) << hostile_problems.Text() << "the hub said:\n"
                                         << hub.ErrorOutput("", 1ms);
  EXPECT_EQ(polite_problems.Count(), 0) << polite_problems.Text();
  EXPECT_GT(watched, watched_before) << "no reading streamed during the onslaught";
  EXPECT_GT(good_answers, answered_before) << "no good answer during the onslaught";

  EXPECT_FALSE(hub.Wait(0ms)) << "the hub stopped:\n" << hub.ErrorOutput();
  EXPECT_EQ(scales_answer(), "");
  // Fewer is no leak: hostile connections of the warm-up a starved hub had not yet closed.
  EXPECT_TRUE(Eventually([&] { return OpenDescriptorCount(hub.Pid()) <= descriptors_before; }))
      << OpenDescriptorCount(hub.Pid()) << " descriptors, " << descriptors_before << " before";
  // The allocator keeps some pages; the sanitizer's quarantine keeps all it freed.
  if (!kUnderAddressSanitizer) {
    EXPECT_LT(ResidentKb(hub.Pid()) - resident_before, 8 * 1024)
        << "kB more than after the warm-up";
  }

  const long watched_before_end = watched;
  EXPECT_TRUE(Eventually([&] { return watched > watched_before_end + 20; }));
  stop_threads.stop();
  EXPECT_EQ(stream_problems.Count(), 0) << stream_problems.Text();
  EXPECT_LE(gaps, told_missed);
  EXPECT_TRUE(watcher->Close());

  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait(20s), 0);
  const std::string said = hub.ErrorOutput();
  EXPECT_EQ(said.find("abandoned"), std::string::npos) << said;
}
