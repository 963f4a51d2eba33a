// /api/stream under load, on the real hub process and 16 streaming pseudo-terminals: a
// thousand clients come and go (half saying goodbye, half just dropping the connection)
// while one client watches every reading and another never reads. The watcher sees each
// scale's readings in order, and every one it did not get was counted in a notice (how fast
// readings reach it is the benchmarks' business); the one that never reads is told it
// missed readings instead of holding them all; and once the crowd has left, the hub holds
// as many connections as before it came and no more descriptors.
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "hub_process.h"
#include "process_usage.h"
#include "pty_indicator.h"
#include "http_client.h"
#include "sanitizer_build.h"

namespace {

using namespace std::chrono_literals;

constexpr int kScales = 16;
constexpr int kFirstCom = 60;
constexpr int kClients = 1000;
constexpr int kClientsAtOnce = 50;

long ClientsConnected(unsigned short port) {
  return static_cast<long>(MetricSum(Get(port, "/metrics").body, "indicator_websocket_clients"));
}

template <typename Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(WebSocketLoad, AThousandClientsComeAndGoWhileSixteenScalesStream) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "a load test: under the sanitizers it measures their pace, not the hub's";
  std::vector<std::unique_ptr<PtyIndicator>> devices;
  std::vector<std::string> arguments{"serve", "--listen", "127.0.0.1:0"};
  for (int i = 0; i < kScales; ++i) {
    devices.push_back(std::make_unique<PtyIndicator>(kFirstCom + i));
    arguments.insert(arguments.end(), {"--scale", "s" + std::to_string(i) + "=COM" +
                                                      std::to_string(kFirstCom + i) + ",format=w"});
  }
  HubProcess hub(arguments);
  const unsigned short port = ServedPort(hub.ErrorOutput("serving http://"));
  ASSERT_NE(port, 0);

  // Every scale sends WN000.001kg, WN000.002kg, ... every 5 ms until the end.
  std::atomic<bool> streaming = true;
  std::thread indicators([&] {
    for (int number = 1; streaming; ++number) {
      char line[32];
      std::snprintf(line, sizeof line, "WN%03d.%03dkg\r\n", number / 1000 % 1000, number % 1000);
      for (auto& device : devices) device->Send(line);
      std::this_thread::sleep_for(5ms);
    }
  });

  // The watcher: each scale's readings in order, and the gaps between them counted.
  std::atomic<long> watched = 0, out_of_order = 0, gaps = 0, told_missed = 0;
  std::atomic<bool> watching = true;
  StreamClient watcher(port);
  std::thread watch([&] {
    std::map<std::string, long> last;
    while (watching) try {
        const nlohmann::json message = watcher.Read();
        if (message["type"] == "missed") told_missed += message["count"].get<long>();
        if (message["type"] != "reading") continue;
        const std::string raw = message["reading"]["raw"];
        const long number = std::stol(raw.substr(2, 3) + raw.substr(6, 3));
        long& previous = last[message["scale"]];
        if (previous && number <= previous) ++out_of_order;
        if (previous && number > previous + 1) gaps += number - previous - 1;
        previous = number;
        ++watched;
      } catch (const std::exception& error) {
        ADD_FAILURE() << "the watcher: " << error.what();
        return;
      }
  });
  // A failed assertion returns early: the threads stop and are joined on the way out.
  struct StopThreads {
    std::function<void()> stop;
    ~StopThreads() { stop(); }
  } stop_threads{[&] {
    watching = false;
    if (watch.joinable()) watch.join();
    streaming = false;
    if (indicators.joinable()) indicators.join();
  }};
  ASSERT_TRUE(Eventually([&] { return watched >= kScales * 10; }));
  ASSERT_TRUE(Eventually([&] { return ClientsConnected(port) == 1; }));
  const int descriptors_before = OpenDescriptorCount(hub.Pid());

  for (int wave = 0; wave < kClients / kClientsAtOnce; ++wave) {
    std::vector<std::unique_ptr<StreamClient>> crowd;
    for (int i = 0; i < kClientsAtOnce; ++i) crowd.push_back(std::make_unique<StreamClient>(port));
    for (int i = 0; i < kClientsAtOnce; ++i) {
      // The greeting, or, if the wave's other handshakes kept this one waiting, the notice of
      // what it missed meanwhile.
      EXPECT_TRUE(crowd[i]->Read().contains("type"));
      if (i % 2) EXPECT_TRUE(crowd[i]->Close());
      else crowd[i]->Drop();
    }
  }
  const long watched_during_crowd = watched;
  EXPECT_TRUE(Eventually([&] { return ClientsConnected(port) == 1; })) << ClientsConnected(port);
  // At most: a /metrics connection of the test's may be open at either count.
  EXPECT_TRUE(Eventually([&] { return OpenDescriptorCount(hub.Pid()) <= descriptors_before; }))
      << OpenDescriptorCount(hub.Pid()) << " descriptors, " << descriptors_before << " before";

  // A client that does not read, once more has come for it than the sockets between it and
  // the hub can hold (their buffers grow to 4 MB), is told how many it missed, soon after
  // it starts reading: the hub kept only the newest. It comes after the crowd, which on a
  // busy machine may take longer than the hub lets a client leave its pings unanswered.
  StreamClient stalled(port, "/api/stream", 4096);
  const long watched_before_stall = watched;
  constexpr long kStalledFor = 20000;  // readings, about 5.6 MB
  ASSERT_TRUE(Eventually([&] { return watched > watched_before_stall + kStalledFor; }, 30s));
  long missed = 0;
  for (int i = 0; i < kStalledFor + 1000 && missed == 0; ++i) {
    const nlohmann::json message = stalled.Read();
    if (message["type"] == "missed") missed = message["count"];
  }
  EXPECT_GT(missed, 0);

  ASSERT_TRUE(Eventually([&] { return watched > watched_during_crowd + kScales * 10; }));
  stop_threads.stop();  // the watcher reads once more, while readings still come
  EXPECT_EQ(out_of_order, 0);
  EXPECT_LE(gaps, told_missed);
  EXPECT_GE(watched, kScales * 20);
  stalled.Drop();
  EXPECT_TRUE(watcher.Close());
}

}  // namespace

namespace {

// Clients that come and go while every scale is silent, so no reading passes through the
// client list: each is freed as it leaves.
TEST(WebSocketLoad, ClientsThatLeaveWhileNoScaleSendsAreFreed) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory";
  PtyIndicator silent(kFirstCom);
  HubProcess hub({"serve", "--listen", "127.0.0.1:0", "--scale",
                  "quiet=COM" + std::to_string(kFirstCom) + ",format=w"});
  const unsigned short port = ServedPort(hub.ErrorOutput("serving http://"));
  ASSERT_NE(port, 0);
  const auto come_and_go = [&](int clients) {
    for (int i = 0; i < clients; ++i) StreamClient(port).Drop();
    ASSERT_TRUE(Eventually([&] { return ClientsConnected(port) == 0; }));
  };
  come_and_go(500);
  const long warm_kb = ResidentKb(hub.Pid());
  come_and_go(5000);
  EXPECT_LT(ResidentKb(hub.Pid()) - warm_kb, 1024) << "kB kept by 5000 clients that left";
}

}  // namespace
