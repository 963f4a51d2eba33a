// bench-hub-listener: what the hub's users run, as the benchmarks see it: a WebSocket client
// and an MQTT subscriber, each on a thread of its own, noting when each numbered reading of
// each port comes (CLOCK_MONOTONIC, the clock the feeder notes its writes with). It takes
// any message that names a scale p<K> and carries a frame of the numbered run, so the hub's
// messages and a bridge's are read alike.
//
// Usage: bench-hub-listener --ports N --lines M --ws HOST:PORT/PATH [--mqtt PORT] --out DIR
// Prints "ready" once every port has been heard on every channel, then, once every port's
// line M has come on every channel (or at SIGTERM), one line of JSON per channel, and
// writes DIR/ws-stamps and DIR/mqtt-stamps ("port number nanos" per message).

#include <mosquitto.h>
#include <signal.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line_tally.h"
#include "numbered_lines.h"

namespace {

std::atomic<bool> stop_requested = false;

void OnStop(int) { stop_requested = true; }

struct ListenerOptions {
  unsigned ports = 0;
  uint32_t lines = 0;
  std::string ws_host, ws_port, ws_path;
  int mqtt_port = 0;  // 0: no MQTT
  std::string out;
};

ListenerOptions ParseOptions(int argc, char** argv) {
  ListenerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 == argc) throw std::invalid_argument(name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--ports") options.ports = static_cast<unsigned>(std::stoul(value));
    else if (name == "--lines") options.lines = static_cast<uint32_t>(std::stoul(value));
    else if (name == "--mqtt") options.mqtt_port = std::stoi(value);
    else if (name == "--out") options.out = value;
    else if (name == "--ws") {
      const auto colon = value.find(':'), slash = value.find('/');
      if (colon == std::string::npos || slash == std::string::npos)
        throw std::invalid_argument("--ws HOST:PORT/PATH");
      options.ws_host = value.substr(0, colon);
      options.ws_port = value.substr(colon + 1, slash - colon - 1);
      options.ws_path = value.substr(slash);
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (options.ports == 0 || options.lines == 0 || options.ws_host.empty() || options.out.empty())
    throw std::invalid_argument("--ports, --lines, --ws and --out are needed");
  return options;
}

// The text of a JSON string field, found by name, whether or not a blank follows the colon.
std::string_view Field(std::string_view message, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\"";
  auto at = message.find(key);
  if (at == std::string_view::npos) return {};
  at = message.find('"', message.find(':', at + key.size()) + 1);
  const auto end = message.find('"', at + 1);
  if (at == std::string_view::npos || end == std::string_view::npos) return {};
  return message.substr(at + 1, end - at - 1);
}

// What one channel got: per port, the numbers in the order they came and when.
class Channel {
 public:
  Channel(std::string name, const ListenerOptions& options)
      : name_(std::move(name)),
        options_(options),
        next_(options.ports, 1),
        heard_(options.ports, false) {
    // Made room for once: growing it while messages come would stall this channel's reads.
    stamps_.reserve(std::size_t{options.ports} * options.lines);
  }

  void Take(std::string_view message) {
    const int64_t now = MonotonicNanos();
    const std::string_view scale = Field(message, "scale");
    if (scale.size() < 2 || scale[0] != 'p') return;
    const unsigned port =
        static_cast<unsigned>(std::strtoul(std::string(scale.substr(1)).c_str(), nullptr, 10));
    if (port >= options_.ports) return;
    const auto number = LineNumber(Field(message, "raw"));
    std::lock_guard lock(mutex_);
    if (!heard_[port]) {
      heard_[port] = true;
      ++ports_heard_;
    }
    if (!number) return;
    stamps_.push_back({port, *number, now});
    uint32_t& next = next_[port];
    if (*number < next) ++duplicate_or_late_;
    else missing_ += *number - next;
    if (*number >= next) next = *number + 1;
    if (*number == options_.lines) ++ports_done_;
    if (first_nanos_ == 0) first_nanos_ = now;
    last_nanos_ = now;
  }

  bool AllHeard() {
    std::lock_guard lock(mutex_);
    return ports_heard_ == options_.ports;
  }
  bool Done() {
    std::lock_guard lock(mutex_);
    return ports_done_ == options_.ports;
  }

  // "missing" counts gaps in each port's numbers; "late" a number at or below one already
  // come, which is a duplicate or one out of order.
  void Report() {
    std::lock_guard lock(mutex_);
    uint64_t unfinished = 0;
    for (const uint32_t next : next_)
      unfinished += options_.lines + 1 - std::min(next, options_.lines + 1);
    std::printf(
        "{\"channel\":\"%s\",\"messages\":%zu,\"missing\":%llu,\"late\":%llu,\"t_first_ns\":%lld,"
        "\"t_last_ns\":%lld}\n",
        name_.c_str(), stamps_.size(), static_cast<unsigned long long>(missing_ + unfinished),
        static_cast<unsigned long long>(duplicate_or_late_), static_cast<long long>(first_nanos_),
        static_cast<long long>(last_nanos_));
    FILE* out = std::fopen((options_.out + "/" + name_ + "-stamps").c_str(), "w");
    if (!out) return;
    for (const Stamp& stamp : stamps_)
      std::fprintf(out, "%u %u %lld\n", stamp.port, stamp.number,
                   static_cast<long long>(stamp.nanos));
    std::fclose(out);
  }

 private:
  struct Stamp {
    unsigned port;
    uint32_t number;
    int64_t nanos;
  };
  const std::string name_;
  const ListenerOptions& options_;
  std::mutex mutex_;
  std::vector<uint32_t> next_;
  std::vector<bool> heard_;
  unsigned ports_heard_ = 0, ports_done_ = 0;
  uint64_t missing_ = 0, duplicate_or_late_ = 0;
  int64_t first_nanos_ = 0, last_nanos_ = 0;
  std::vector<Stamp> stamps_;
};

void ListenToWebSocket(const ListenerOptions& options, Channel& into) {
  namespace beast = boost::beast;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<boost::asio::ip::tcp::socket> socket(io);
  boost::asio::connect(socket.next_layer(), resolver.resolve(options.ws_host, options.ws_port));
  socket.handshake(options.ws_host + ":" + options.ws_port, options.ws_path);
  beast::flat_buffer buffer;
  for (;;) {
    socket.read(buffer);
    const auto data = buffer.cdata();
    into.Take(std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer.consume(buffer.size());
  }
}

void OnMqttMessage(mosquitto*, void* into, const mosquitto_message* message) {
  static_cast<Channel*>(into)->Take(std::string_view(
      static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)));
}

void OnMqttConnect(mosquitto* client, void*, int) {
  mosquitto_subscribe(client, nullptr, "+/+/reading", 0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const ListenerOptions options = ParseOptions(argc, argv);
    signal(SIGTERM, OnStop);
    signal(SIGINT, OnStop);
    std::vector<std::unique_ptr<Channel>> channels;
    channels.push_back(std::make_unique<Channel>("ws", options));
    std::thread([&] {
      try {
        ListenToWebSocket(options, *channels.front());
      } catch (const std::exception& error) {
        std::cerr << "bench-hub-listener: WebSocket: " << error.what() << std::endl;
      }
    }).detach();

    mosquitto* mqtt = nullptr;
    if (options.mqtt_port) {
      channels.push_back(std::make_unique<Channel>("mqtt", options));
      mosquitto_lib_init();
      mqtt = mosquitto_new("bench-hub-listener", true, channels.back().get());
      mosquitto_connect_callback_set(mqtt, OnMqttConnect);
      mosquitto_message_callback_set(mqtt, OnMqttMessage);
      if (mosquitto_connect(mqtt, "127.0.0.1", options.mqtt_port, 30) != MOSQ_ERR_SUCCESS ||
          mosquitto_loop_start(mqtt) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("cannot reach the MQTT broker");
    }

    auto every = [&](bool (Channel::*test)()) {
      for (auto& channel : channels)
        if (!((*channel).*test)()) return false;
      return true;
    };
    while (!stop_requested && !every(&Channel::AllHeard))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::cout << "ready" << std::endl;
    while (!stop_requested && !every(&Channel::Done))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A moment for duplicates to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& channel : channels) channel->Report();
    std::fflush(stdout);
    std::_Exit(0);  // the client threads block in their reads
  } catch (const std::exception& error) {
    std::cerr << "bench-hub-listener: " << error.what() << '\n';
    return 1;
  }
}
