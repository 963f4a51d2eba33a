// The hub's HTTP and WebSocket server, run as users run it: the hub program on pseudo-terminal
// indicators, real clients on the loopback address. Every route, the stream with its bounded
// queues, and the security rules.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <regex>

#include <nlohmann/json.hpp>

#include "hub_process.h"
#include "http_client.h"
#include "process_usage.h"
#include "private_ports_directory.h"
#include "pty_indicator.h"
#include "sanitizer_build.h"
#include "shared_cases.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* token = shared_cases::kServedToken;

// A hub serving two scales on 127.0.0.1 and a port of its choosing: "dock" (COM31, which can
// tare) and "floor" (COM32, which has no commands), with a token and one allowed origin.
class ServedHub : public ::testing::Test {
 protected:
  void SetUp() override {
    dock_ = std::make_unique<PtyIndicator>(31);
    floor_ = std::make_unique<PtyIndicator>(32);
    config_ = PrivatePortsDirectory() + "/hub-" + std::to_string(getpid()) + ".toml";
    // A client that stalls on purpose stays until the test is done with it, however long a
    // crowded machine takes to get there.
    std::ofstream(config_) << shared_cases::ServedConfig("COM31", "COM32", "ping_s = 3600\n");
    hub_ = std::make_unique<HubProcess>(
        std::vector<std::string>{"serve", "--config", config_, "--listen", "127.0.0.1:0"});
    const std::string err = hub_->ErrorOutput("/\n");
    port_ = ServedPort(err);
    ASSERT_NE(port_, 0) << err;
    // A port streams once bytes arrive.
    dock_->Send("US,GS,+0000.000kg\r\n");
    floor_->Send("US,GS,+0000.000kg\r\n");
    ASSERT_TRUE(StateIs("dock", "streaming"));
    ASSERT_TRUE(StateIs("floor", "streaming"));
  }
  void TearDown() override { std::filesystem::remove(config_); }

  json Scale(const std::string& name) {
    return json::parse(Get(port_, "/api/scales/" + name).body);
  }
  // Polls the API until the scale is in State (a bound, not a timing).
  bool StateIs(const std::string& name, const std::string& state) {
    for (int i = 0; i < 500; ++i) {
      if (Scale(name)["state"] == state) return true;
      usleep(10'000);
    }
    return false;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::unique_ptr<PtyIndicator> dock_, floor_;
  std::string config_;
  std::unique_ptr<HubProcess> hub_;
  unsigned short port_ = 0;
};

TEST_F(ServedHub, ListsEveryScaleWithItsStateAndLatestReading) {
  dock_->Send("ST,NT,+0001.250kg\r\n");
  for (int i = 0; i < 500 && Scale("dock")["reading"]["text"] != "1.250"; ++i) usleep(10'000);

  const HttpReply all = Get(port_, "/api/scales");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.headers.at("content-type"), "application/json");
  const json scales = json::parse(all.body);
  ASSERT_EQ(scales.size(), 2u);
  EXPECT_EQ(scales[0]["name"], "dock");
  EXPECT_EQ(scales[0]["port"], "COM31");
  EXPECT_EQ(scales[0]["state"], "streaming");
  EXPECT_EQ(scales[0]["commands"], json::array({"tare"}));
  EXPECT_EQ(scales[0]["reading"]["text"], "1.250");
  EXPECT_EQ(scales[0]["reading"]["kind"], "net");
  EXPECT_EQ(scales[1]["commands"], json::array());

  EXPECT_EQ(Scale("dock"), scales[0]);
  const HttpReply unknown = Get(port_, "/api/scales/nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(json::parse(unknown.body), (json{{"error", "no scale named 'nope'"}}));
}

TEST_F(ServedHub, StableWaitsForTheNextStableReadingOrItsTime) {
  HttpReply captured;
  std::thread capture([&] { captured = Get(port_, "/api/scales/dock/stable?timeout=20"); });
  usleep(200'000);  // the request is waiting: unstable readings do not answer it
  dock_->Send("US,GS,+0002.000kg\r\nUS,GS,+0002.400kg\r\n");
  usleep(200'000);
  dock_->Send("ST,GS,+0002.500kg\r\n");
  capture.join();
  EXPECT_EQ(captured.status, 200);
  EXPECT_EQ(json::parse(captured.body)["text"], "2.500");
  EXPECT_EQ(json::parse(captured.body)["stable"], true);

  const auto started = std::chrono::steady_clock::now();
  const HttpReply late = Get(port_, "/api/scales/dock/stable?timeout=0.3");
  EXPECT_EQ(late.status, 504);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  for (const char* bad : {"0", "61", "abc", "-1", "1e400", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Get(port_, std::string("/api/scales/dock/stable?timeout=") + bad).status, 400);
  }
  floor_.reset();  // unplugged: not streaming
  ASSERT_TRUE(StateIs("floor", "lost") || StateIs("floor", "connecting"));
  EXPECT_EQ(Get(port_, "/api/scales/floor/stable").status, 503);
}

TEST_F(ServedHub, CommandsGoToTheIndicatorOnlyWithTheToken) {
  const std::string bearer = std::string("Authorization: Bearer ") + token + "\r\n";
  const HttpReply sent = Post(port_, "/api/scales/dock/tare", bearer);
  EXPECT_EQ(sent.status, 202);
  EXPECT_EQ(dock_->Receive(2s), "T\r\n");

  struct Case {
    const char* target;
    std::string headers;
    int status;
  };
  const Case refused[] = {
      {"/api/scales/dock/tare", "", 401},
      {"/api/scales/dock/tare", "Authorization: Bearer s3cret-tokeN\r\n", 401},
      {"/api/scales/dock/tare", "Authorization: Bearer s3cret-token2\r\n", 401},
      {"/api/scales/dock/tare", "Authorization: Basic czNjcmV0LXRva2Vu\r\n", 401},
      {"/api/scales/dock/zero", bearer, 409},  // no zero bytes for this style or in the file
      {"/api/scales/floor/tare", bearer, 409},
      {"/api/scales/dock/request", "", 401},
      {"/api/scales/dock/request", bearer, 409},  // it streams: there is nothing to ask
      {"/api/scales/dock/tare", bearer + "Origin: http://evil.example\r\n", 403},
      {"/api/scales/dock/tare", bearer + "Host: evil.example\r\n", 400},  // two Host headers
      {"/api/scales/dock/tare", bearer + "Authorization: Bearer x\r\n", 400},
      {"/api/scales/dock/tare",
       bearer + "Origin: http://shop.example\r\nOrigin: http://evil.example\r\n", 400},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.target + (" " + c.headers));
    EXPECT_EQ(Post(port_, c.target, c.headers).status, c.status);
  }
  EXPECT_EQ(dock_->Receive(300ms), "") << "a refused command reached the indicator";

  dock_.reset();
  ASSERT_TRUE(StateIs("dock", "lost") || StateIs("dock", "connecting"));
  EXPECT_EQ(Post(port_, "/api/scales/dock/tare", bearer).status, 503);
}

TEST_F(ServedHub, RefusesWhatItShouldNotAnswerAndStaysUp) {
  // All at once: each then waits half a second to see whether its connection ends.
  const std::vector<shared_cases::Refusal> cases = shared_cases::Refusals(port_);
  std::vector<std::future<HttpReply>> replies;
  for (const shared_cases::Refusal& c : cases)
    replies.push_back(std::async(std::launch::async, Exchange, port_, c.request, true));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const shared_cases::Refusal& c = cases[i];
    SCOPED_TRACE(c.what);
    const HttpReply reply = replies[i].get();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.closed, c.closes);
    if (c.status >= 400) {
      EXPECT_TRUE(json::parse(reply.body).contains("error")) << reply.body;
    }
  }
  EXPECT_EQ(dock_->Receive(300ms), "") << "a refused request reached the indicator";

  const HttpReply cors = Get(port_, "/api/scales", "Origin: http://shop.example\r\n");
  EXPECT_EQ(cors.headers.at("access-control-allow-origin"), "http://shop.example");
  EXPECT_EQ(cors.headers.at("vary"), "Origin");
  EXPECT_EQ(Get(port_, "/api/scales").headers.count("access-control-allow-origin"), 0u);
  EXPECT_FALSE(hub_->Wait(0ms)) << "the hub stopped";
  EXPECT_EQ(hub_->ErrorOutput("", 0ms).find(token), std::string::npos)
      << "the token was written out";
}

TEST_F(ServedHub, CommandsNeedATokenConfigured) {
  HubProcess tokenless({"serve", "--scale", "x=COM33", "--listen", "127.0.0.1:0"});
  const std::string err = tokenless.ErrorOutput("/\n");
  const unsigned short port = ServedPort(err);
  ASSERT_NE(port, 0) << err;
  const HttpReply reply = Post(port, "/api/scales/x/tare", "Authorization: Bearer anything\r\n");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(json::parse(reply.body),
            (json{{"error", "commands need a token: set [server] token"}}));

  const HubRun open = RunHub({"serve", "--scale", "x=COM33", "--listen", "0.0.0.0:0"});
  EXPECT_EQ(open.exit_code, 2);
  EXPECT_NE(open.err.find("set [server] token"), std::string::npos) << open.err;
}

TEST_F(ServedHub, ServesTheDashboardWithAStrictContentSecurityPolicy) {
  const HttpReply page = Get(port_, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  const std::string& policy = page.headers.at("content-security-policy");
  std::smatch nonce;
  ASSERT_TRUE(std::regex_search(policy, nonce, std::regex("script-src 'nonce-([0-9a-f]{32})'")))
      << policy;
  EXPECT_NE(page.body.find("<script nonce=\"" + nonce[1].str() + "\">"), std::string::npos);
  EXPECT_EQ(page.body.find("http://"), std::string::npos)
      << "the page fetches something from elsewhere";
  EXPECT_NE(Get(port_, "/").headers.at("content-security-policy"), policy) << "the nonce is reused";
}

TEST_F(ServedHub, MetricsCountPerScaleInPrometheusText) {
  dock_->Send("ST,GS,+0001.000kg\r\n@@garbage@@\r\n");
  StreamClient watcher(port_);
  for (int i = 0;
       i < 500 && Get(port_, "/metrics").body.find("indicator_unparsed_total{scale=\"dock\"} 1") ==
                      std::string::npos;
       ++i)
    usleep(10'000);
  const HttpReply metrics = Get(port_, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* line :
       {"# TYPE indicator_readings_total counter", "indicator_unparsed_total{scale=\"dock\"} 1",
        "indicator_reconnects_total{scale=\"dock\"} 0", "indicator_scale_up{scale=\"dock\"} 1",
        "# TYPE indicator_readings_dropped_total counter",
        "indicator_readings_dropped_total{scale=\"dock\",consumer=\"stream\"} 0",
        "# TYPE indicator_websocket_clients gauge", "indicator_websocket_clients 1"}) {
    EXPECT_NE(metrics.body.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                              << metrics.body;
  }
}

TEST_F(ServedHub, StreamSendsStateAndReadingsToEachClientItsWay) {
  dock_->Send("ST,GS,+0001.000kg\r\n");
  for (int i = 0; i < 500 && Scale("dock")["reading"]["text"] != "1.000"; ++i) usleep(10'000);
  StreamClient all(port_);
  StreamClient floor_only(port_, "/api/stream?scale=floor");
  // First what is known: each scale's state, then its latest reading.
  EXPECT_EQ(json::parse(*all.Next()),
            (json{{"type", "state"}, {"scale", "dock"}, {"state", "streaming"}}));
  const json greeting = json::parse(*all.Next());
  EXPECT_EQ(greeting["type"], "reading");
  EXPECT_EQ(greeting["reading"]["text"], "1.000");
  EXPECT_EQ(json::parse(*floor_only.Next())["scale"], "floor");

  dock_->Send("ST,GS,+0001.500kg\r\n");
  const auto reading = all.NextWith("1.500");
  ASSERT_TRUE(reading);
  EXPECT_EQ(json::parse(*reading)["scale"], "dock");
  floor_->Send("US,GS,+0007.000kg\r\n");
  const auto floor_message = floor_only.NextWith("7.000");
  ASSERT_TRUE(floor_message);
  EXPECT_EQ(json::parse(*floor_message)["reading"]["text"], "7.000");

  dock_.reset();
  EXPECT_TRUE(all.NextWith("\"state\":\"lost\""));
  EXPECT_EQ(Get(port_, "/api/stream?scale=nope",
                "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
                .status,
            404);
}

TEST_F(ServedHub, APromptClientGetsEveryReadingOfABurst) {
  StreamClient reader(port_, "/api/stream?scale=dock");
  EXPECT_EQ(json::parse(*reader.Next())["type"], "state");
  EXPECT_EQ(json::parse(*reader.Next())["type"], "reading");  // the latest

  // Far more readings than one read of the port takes, all sent at once.
  constexpr int burst = 3000;
  const auto line = [](int number) { return "ST,GS,+" + std::to_string(number) + ".000kg"; };
  std::string bytes;
  for (int number = 1; number <= burst; ++number) bytes += line(number) + "\r\n";
  std::thread indicator([&] { dock_->Send(bytes); });
  std::vector<std::string> received;
  while (received.size() < burst) {
    // A bound for a hub that stopped sending, not a pace: a crowded machine can keep both
    // ends off the CPU for seconds.
    const auto message = reader.Next(60s);
    if (!message) break;
    received.push_back(*message);
  }
  indicator.join();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(burst));
  for (int number = 1; number <= burst; ++number) {
    const json message = json::parse(received[number - 1]);
    ASSERT_EQ(message["reading"]["raw"], line(number)) << message;
  }
}

TEST_F(ServedHub, StreamAnswersPingsAndClosesAsTheProtocolSays) {
  StreamClient client(port_, "/api/stream?scale=dock");
  client.Send("what a client sends is read and not used");
  client.Ping("are you there");
  // The pong comes while messages are read.
  for (int i = 0; i < 20 && client.Pongs().empty(); ++i) {
    dock_->Send("ST,GS,+0003.000kg\r\n");
    ASSERT_TRUE(client.NextWith("3.000"));
  }
  EXPECT_EQ(client.Pongs(), std::vector<std::string>{"are you there"});
  EXPECT_TRUE(client.Close(4001)) << "the goodbye was not returned";
  EXPECT_EQ(client.CloseCode(), 4001);

  struct Fault {
    const char* what;
    std::string frame;  // after the handshake, as it is
    std::uint16_t code;
  };
  const std::string key = "\x01\x02\x03\x04";
  const Fault faults[] = {
      {"a message over 1024 bytes", "\x81\xfe\x04\x01" + key + std::string(1025, 'x'), 1009},
      {"an unmasked frame", "\x81\x02hi", 1002},
      {"a reserved opcode", "\x83\x80" + key, 1002},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    StreamClient offender(port_, "/api/stream?scale=floor");
    offender.SendRaw(fault.frame);
    EXPECT_EQ(offender.CloseCode(), fault.code);
  }
  StreamClient codeless(port_, "/api/stream?scale=floor");
  codeless.SendRaw("\x88\x80" + key);  // a goodbye without a code is returned as a normal one
  EXPECT_EQ(codeless.CloseCode(), 1000);
  EXPECT_FALSE(hub_->Wait(0ms));
}

// What a client of the dock missed, told by the stream: readings and states apart. Only the
// greeting holds a state (the dock streams throughout), so a state not received was missed.
struct Missed {
  std::uint64_t messages = 0;
  int states_received = 0;
  void Take(const json& message) {
    if (message["type"] == "missed") messages += message["count"].get<std::uint64_t>();
    if (message["type"] == "state") ++states_received;
  }
  std::uint64_t Readings() const {
    return messages + static_cast<std::uint64_t>(states_received) - 1;
  }
};

TEST_F(ServedHub, ASlowClientMissesReadingsWithoutHoldingUpAnotherAndEachIsCounted) {
  // A client that connects and never reads: its socket buffers fill (the hub's side grows to
  // 4 MB), then its queue.
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> stalled(io);
  stalled.next_layer().open(boost::asio::ip::tcp::v4());
  stalled.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(4096));
  stalled.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  stalled.handshake(Host(), "/api/stream?scale=dock");
  StreamClient reader(port_, "/api/stream?scale=dock");

  const std::string padding(300, '0');  // an unparsed frame of some size
  constexpr int sent = 20000;           // about 6 MB, more than the sockets between them can hold
  std::string bytes;
  for (int i = 0; i < sent; ++i) bytes += "ST,GS,+" + std::to_string(i) + "kg" + padding + "\r\n";
  const std::string newest = "+0009.999kg";  // found by its raw text: a time can hold "9.999"
  bytes += "ST,GS," + newest + "\r\n";
  // The reading client reads as the indicator sends (answering the hub's pings, however long
  // a busy machine takes): it keeps up, or is told what it missed too.
  std::thread indicator([&] { dock_->Send(bytes); });
  Missed reader_missed;
  bool held_up = false;
  while (!held_up) {
    const auto message = reader.Next(20s);
    held_up = !message;
    if (held_up) break;
    reader_missed.Take(json::parse(*message));
    if (message->find(newest) != std::string::npos) break;
  }
  indicator.join();
  ASSERT_FALSE(held_up) << "the reading client was held up";

  // The stalled client now reads: at most its socket buffers and a queue's worth, a count
  // of what it missed, and the newest reading last.
  Missed stalled_missed;
  int received = 0;
  std::string last;
  beast::flat_buffer buffer;
  for (;;) {
    bool done = false;
    beast::error_code error;
    stalled.async_read(buffer, [&](beast::error_code e, std::size_t) {
      error = e;
      done = true;
    });
    io.restart();
    io.run_for(2s);
    if (!done || error) break;
    last = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    const json message = json::parse(last);
    stalled_missed.Take(message);
    if (message["type"] != "missed") ++received;
    if (last.find(newest) != std::string::npos) break;
  }
  EXPECT_NE(last.find(newest), std::string::npos);
  EXPECT_GT(stalled_missed.messages, 0u);
  // Each reading, the greeting's state and latest included, came or was counted, once.
  EXPECT_EQ(stalled_missed.messages + received, sent + 3u);
  EXPECT_LT(received, sent / 2);
  // And every reading either client missed is counted against the dock, as the stream's.
  const std::string metrics = Get(port_, "/metrics").body;
  const std::string dropped =
      "indicator_readings_dropped_total{scale=\"dock\",consumer=\"stream\"} " +
      std::to_string(stalled_missed.Readings() + reader_missed.Readings()) + "\n";
  EXPECT_NE(metrics.find(dropped), std::string::npos) << dropped << metrics;
  EXPECT_NE(
      metrics.find("indicator_readings_dropped_total{scale=\"floor\",consumer=\"stream\"} 0\n"),
      std::string::npos)
      << metrics;
  EXPECT_FALSE(hub_->Wait(0ms));
}

TEST_F(ServedHub, ToldToStopItSaysGoingAwayAndEndsWithoutWaitingForClientsThatDoNotRead) {
  StreamClient reader(port_, "/api/stream?scale=dock");
  StreamClient silent(port_, "/api/stream?scale=dock", 4096);  // never reads
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket half_request(io);
  half_request.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  boost::asio::write(half_request, boost::asio::buffer(std::string("GET /api/sca")));
  ASSERT_TRUE(reader.Next());

  hub_->Signal(SIGTERM);
  EXPECT_EQ(reader.CloseCode(), 1001);
  // Well before a client that does not answer the goodbye (30 s) or a head that does not
  // come whole (10 s) would otherwise be given up.
  EXPECT_EQ(hub_->Wait(5s), 0) << hub_->ErrorOutput();
}

}  // namespace

namespace {

TEST(ServedNames, EveryNameTheConfigurationTakesIsServed) {
  HubProcess hub({"serve", "--listen", "127.0.0.1:0", "--scale", "a..b=/dev/ttyS99"});
  const unsigned short port = ServedPort(hub.ErrorOutput("/\n"));
  ASSERT_NE(port, 0);
  EXPECT_EQ(Get(port, "/api/scales/a..b").status, 200);
  EXPECT_EQ(Get(port, "/api/scales/a..b?seen=..").status, 200);
  EXPECT_EQ(Get(port, "/api/scales/a..b/..").status, 400);
}

TEST(ServedNames, APortNameThatIsNotUtf8IsListedWithAReplacementCharacter) {
  HubProcess hub({"serve", "--listen", "127.0.0.1:0", "--scale", "latin=/dev/tty\xe9"});
  const unsigned short port = ServedPort(hub.ErrorOutput("/\n"));
  ASSERT_NE(port, 0);
  const HttpReply reply = Get(port, "/api/scales");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(nlohmann::json::parse(reply.body)[0]["port"], "/dev/tty\xef\xbf\xbd");
  EXPECT_EQ(Get(port, "/api/scales/latin").status, 200);
  EXPECT_FALSE(hub.Wait(std::chrono::milliseconds(0))) << "the hub stopped";
}

}  // namespace

namespace {

// Connections waiting in the listening socket's backlog for the hub to accept them.
int AcceptBacklog(unsigned short port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "sl: local_address rem_address st tx_queue:rx_queue ...", in hexadecimal.
    unsigned local_port, state, waiting;
    if (std::sscanf(line.c_str(), " %*u: %*[0-9A-F]:%X %*[0-9A-F]:%*X %X %*X:%X", &local_port,
                    &state,
                    &waiting) == 3 &&
        local_port == port && state == 0x0A)  // listening
      return static_cast<int>(waiting);
  }
  return -1;
}

// Out of descriptors, accepting fails until some are closed: the hub says so once, waits
// between tries instead of spinning, and serves again once they are back. An overload that
// lets an accept through now and then, and lasts longer than the calm, is one spell; so is
// the burst of the connections left in the backlog when the crowd goes, which may use the
// descriptors up again: its end is said once, after calm.
TEST(ServedLimits, OutOfDescriptorsTheHubWaitsAndThenAcceptsAgain) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP()
        << "the sanitizers' runtime needs descriptors of its own to check the hub's memory";
  PtyIndicator device(30);
  // Never closed for silence: a port reopened in the middle would free a descriptor for one
  // accept, and the spell would be said twice.
  HubProcess hub(
      {"serve", "--listen", "127.0.0.1:0", "--scale", "idle=COM30,format=w,silence_ms=0"});
  const unsigned short port = ServedPort(hub.ErrorOutput("/\n"));
  ASSERT_NE(port, 0);
  const rlimit few{48, 48};
  ASSERT_EQ(prlimit(hub.Pid(), RLIMIT_NOFILE, &few, nullptr), 0);

  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> crowd;
  for (int i = 0; i < 64; ++i) {
    crowd.push_back(std::make_unique<boost::asio::ip::tcp::socket>(io));
    crowd.back()->connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  const std::string refused = "cannot accept a connection";
  ASSERT_NE(hub.ErrorOutput(refused).find(refused), std::string::npos);
  // One of the crowd leaves: the first in the backlog gets its descriptor, and the accept
  // after it fails again.
  const int backlog = AcceptBacklog(port);
  ASSERT_GT(backlog, 1);
  crowd.front().reset();
  bool one_accepted = false;
  for (int i = 0; i < 1000 && !one_accepted; ++i) {
    one_accepted = AcceptBacklog(port) < backlog;
    if (!one_accepted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(one_accepted) << AcceptBacklog(port) << " waiting of " << backlog;
  // The overload goes on for longer than the calm; the hub tries again without spinning.
  constexpr int overload_s = 6;
  const long ticks = CpuTicks(hub.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(overload_s));
  EXPECT_LT(CpuTicks(hub.Pid()) - ticks, overload_s * sysconf(_SC_CLK_TCK) / 2)
      << "the hub spun for more than half the time";

  crowd.clear();
  HttpReply reply;
  for (int i = 0; i < 100 && reply.status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
      reply = Get(port, "/api/scales");
    } catch (const std::exception&) {
    }
  }
  EXPECT_EQ(reply.status, 200);
  const std::string again = "accepting connections again";
  const std::string said = hub.ErrorOutput(again);
  ASSERT_NE(said.find(again), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot accept"), said.rfind("cannot accept"))
      << "said more than once: " << said;
  EXPECT_GT(said.find(again), said.find("cannot accept")) << said;
  EXPECT_EQ(said.find(again), said.rfind(again)) << "said more than once: " << said;
}

}  // namespace
