// soak_hub: 64 indicators streaming numbered readings into indicator-hub as fast as it takes
// them, until it has made READINGS readings in all (10 million unless told), while a
// WebSocket client follows the stream. Prints, at every tenth of the run, the readings made,
// the hub's resident memory and its open descriptors; then checks that every scale's
// readings reached the client in order, that the client saw or was told of every reading
// (through the stream's "missed" counts), and that memory and descriptors stayed flat.
// Exit code 0 when all of that holds.
//
// Usage: soak_hub [READINGS]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub_process.h"
#include "process_usage.h"
#include "pty_indicator.h"
#include "http_client.h"

namespace {

using namespace std::chrono_literals;

constexpr int kScales = 64;
constexpr int kFirstCom = 100;
constexpr int kWriters = 4;
constexpr int kLinesPerBatch = 300;  // about 4 KB, what a terminal's buffer takes at once
constexpr long kMostGrowthKb = 2048;

std::string Line(long number) {
  char line[32];
  std::snprintf(line, sizeof line, "WN%03ld.%03ldkg\r\n", number / 1000 % 1000, number % 1000);
  return line;
}

struct Follower {
  std::atomic<long> seen = 0, told_missed = 0, out_of_order = 0;
};

void Follow(StreamClient& client, Follower& into, const std::atomic<bool>& following) {
  std::map<std::string, long> last;
  while (following) {
    const nlohmann::json message = client.Read();
    if (!following) break;
    if (message["type"] == "missed") into.told_missed += message["count"].get<long>();
    if (message["type"] != "reading") continue;
    const std::string raw = message["reading"]["raw"];
    const long number = std::stol(raw.substr(2, 3) + raw.substr(6, 3));
    long& previous = last[message["scale"]];
    if (number <= previous) ++into.out_of_order;
    previous = number;
    ++into.seen;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long target = argc > 1 ? std::stol(argv[1]) : 10'000'000;
  std::vector<std::unique_ptr<PtyIndicator>> devices;
  std::vector<std::string> arguments{"serve", "--listen", "127.0.0.1:0"};
  for (int i = 0; i < kScales; ++i) {
    devices.push_back(std::make_unique<PtyIndicator>(kFirstCom + i));
    arguments.insert(arguments.end(), {"--scale", "s" + std::to_string(i) + "=COM" +
                                                      std::to_string(kFirstCom + i) + ",format=w"});
  }
  HubProcess hub(arguments);
  const unsigned short port = ServedPort(hub.ErrorOutput("serving http://"));
  if (port == 0) {
    std::fprintf(stderr, "soak_hub: the hub did not serve\n");
    return 1;
  }
  const auto readings = [&] {
    return static_cast<long>(MetricSum(Get(port, "/metrics").body, "indicator_readings_total"));
  };

  // Each writer feeds its share of the scales in turn; a full terminal holds it until the
  // hub reads, which is the pace of the run. Each scale numbers its lines 1, 2, ...; the
  // numbers wrap after 999999, far beyond what one scale sends here.
  std::atomic<bool> writing = true;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (long next = 1; writing; next += kLinesPerBatch) {
        std::string batch;
        for (long n = next; n < next + kLinesPerBatch; ++n) batch += Line(n);
        for (int i = w; i < kScales && writing; i += kWriters) devices[i]->Send(batch);
      }
    });
  }

  StreamClient client(port);
  // What the hub made before the client came is none of its business.
  const long made_before_client = readings();
  Follower follower;
  std::atomic<bool> following = true;
  std::thread follow([&] {
    try {
      Follow(client, follower, following);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "soak_hub: the client: %s\n", error.what());
      std::_Exit(1);
    }
  });

  const auto started = std::chrono::steady_clock::now();
  std::printf("%12s %10s %8s %12s\n", "readings", "RSS kB", "fds", "seconds");
  long made = 0, first_mark_kb = 0, largest_kb = 0;
  int first_mark_fds = 0;
  bool descriptors_flat = true;
  for (long mark = target / 10; mark <= target; mark += target / 10) {
    while ((made = readings()) < mark) std::this_thread::sleep_for(50ms);
    const long kb = ResidentKb(hub.Pid());
    const int fds = OpenDescriptorCount(hub.Pid());
    if (mark == target / 10) {
      first_mark_kb = kb;
      first_mark_fds = fds;
    }
    largest_kb = std::max(largest_kb, kb);
    descriptors_flat = descriptors_flat && fds == first_mark_fds;
    std::printf("%12ld %10ld %8d %12.1f\n", made, kb, fds,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::fflush(stdout);
  }
  writing = false;
  for (auto& writer : writers) writer.join();
  // The client has its share once the hub has stopped making readings and the client has
  // caught up with it.
  long settled = -1;
  while (settled != (made = readings())) {
    settled = made;
    std::this_thread::sleep_for(500ms);
  }
  const auto caught_up = std::chrono::steady_clock::now() + 10s;
  while (follower.seen + follower.told_missed < made - made_before_client &&
         std::chrono::steady_clock::now() < caught_up)
    std::this_thread::sleep_for(50ms);
  following = false;
  devices.front()->Send(Line(0));  // one more message ends the client's last read
  follow.join();

  const long growth_kb = largest_kb - first_mark_kb;
  std::printf(
      "readings made %ld, %ld of them since the client came; it saw %ld and was told of %ld "
      "missed; %ld out of order\n",
      made, made - made_before_client, follower.seen.load(), follower.told_missed.load(),
      follower.out_of_order.load());
  std::printf("resident memory from the first tenth on: %+ld kB at most; descriptors %s\n",
              growth_kb, descriptors_flat ? "unchanged" : "changed");
  const bool accounted = follower.seen + follower.told_missed >= made - made_before_client;
  return accounted && follower.out_of_order == 0 && growth_kb <= kMostGrowthKb && descriptors_flat
             ? 0
             : 1;
}
