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

std::atomic<bool> StopRequested = false;

void OnStop(int) { StopRequested = true; }

struct ListenerOptions {
  unsigned Ports = 0;
  uint32_t Lines = 0;
  std::string WsHost, WsPort, WsPath;
  int MqttPort = 0;  // 0: no MQTT
  std::string Out;
};

ListenerOptions ParseOptions(int argc, char** argv) {
  ListenerOptions Options;
  for (int I = 1; I < argc; ++I) {
    const std::string Name = argv[I];
    if (I + 1 == argc) throw std::invalid_argument(Name + " needs a value");
    const std::string Value = argv[++I];
    if (Name == "--ports") Options.Ports = static_cast<unsigned>(std::stoul(Value));
    else if (Name == "--lines") Options.Lines = static_cast<uint32_t>(std::stoul(Value));
    else if (Name == "--mqtt") Options.MqttPort = std::stoi(Value);
    else if (Name == "--out") Options.Out = Value;
    else if (Name == "--ws") {
      const auto Colon = Value.find(':'), Slash = Value.find('/');
      if (Colon == std::string::npos || Slash == std::string::npos) throw std::invalid_argument("--ws HOST:PORT/PATH");
      Options.WsHost = Value.substr(0, Colon);
      Options.WsPort = Value.substr(Colon + 1, Slash - Colon - 1);
      Options.WsPath = Value.substr(Slash);
    } else {
      throw std::invalid_argument("unknown option " + Name);
    }
  }
  if (Options.Ports == 0 || Options.Lines == 0 || Options.WsHost.empty() || Options.Out.empty())
    throw std::invalid_argument("--ports, --lines, --ws and --out are needed");
  return Options;
}

// The text of a JSON string field, found by name, whether or not a blank follows the colon.
std::string_view Field(std::string_view Message, std::string_view Name) {
  const std::string Key = "\"" + std::string(Name) + "\"";
  auto At = Message.find(Key);
  if (At == std::string_view::npos) return {};
  At = Message.find('"', Message.find(':', At + Key.size()) + 1);
  const auto End = Message.find('"', At + 1);
  if (At == std::string_view::npos || End == std::string_view::npos) return {};
  return Message.substr(At + 1, End - At - 1);
}

// What one channel got: per port, the numbers in the order they came and when.
class Channel {
 public:
  Channel(std::string Name, const ListenerOptions& Options)
      : FName(std::move(Name)), FOptions(Options), FNext(Options.Ports, 1), FHeard(Options.Ports, false) {}

  void Take(std::string_view Message) {
    const int64_t Now = MonotonicNanos();
    const std::string_view Scale = Field(Message, "scale");
    if (Scale.size() < 2 || Scale[0] != 'p') return;
    const unsigned Port = static_cast<unsigned>(std::strtoul(std::string(Scale.substr(1)).c_str(), nullptr, 10));
    if (Port >= FOptions.Ports) return;
    const auto Number = LineNumber(Field(Message, "raw"));
    std::lock_guard Lock(FMutex);
    if (!FHeard[Port]) {
      FHeard[Port] = true;
      ++FPortsHeard;
    }
    if (!Number) return;
    FStamps.push_back({Port, *Number, Now});
    uint32_t& Next = FNext[Port];
    if (*Number < Next) ++FDuplicateOrLate;
    else FMissing += *Number - Next;
    if (*Number >= Next) Next = *Number + 1;
    if (*Number == FOptions.Lines) ++FPortsDone;
    if (FFirstNanos == 0) FFirstNanos = Now;
    FLastNanos = Now;
  }

  bool AllHeard() {
    std::lock_guard Lock(FMutex);
    return FPortsHeard == FOptions.Ports;
  }
  bool Done() {
    std::lock_guard Lock(FMutex);
    return FPortsDone == FOptions.Ports;
  }

  // "missing" counts gaps in each port's numbers; "late" a number at or below one already
  // come, which is a duplicate or one out of order.
  void Report() {
    std::lock_guard Lock(FMutex);
    uint64_t Unfinished = 0;
    for (const uint32_t Next : FNext) Unfinished += FOptions.Lines + 1 - std::min(Next, FOptions.Lines + 1);
    std::printf("{\"channel\":\"%s\",\"messages\":%zu,\"missing\":%llu,\"late\":%llu,\"t_first_ns\":%lld,\"t_last_ns\":%lld}\n",
                FName.c_str(), FStamps.size(), static_cast<unsigned long long>(FMissing + Unfinished),
                static_cast<unsigned long long>(FDuplicateOrLate), static_cast<long long>(FFirstNanos),
                static_cast<long long>(FLastNanos));
    FILE* Out = std::fopen((FOptions.Out + "/" + FName + "-stamps").c_str(), "w");
    if (!Out) return;
    for (const Stamp& S : FStamps) std::fprintf(Out, "%u %u %lld\n", S.Port, S.Number, static_cast<long long>(S.Nanos));
    std::fclose(Out);
  }

 private:
  struct Stamp {
    unsigned Port;
    uint32_t Number;
    int64_t Nanos;
  };
  const std::string FName;
  const ListenerOptions& FOptions;
  std::mutex FMutex;
  std::vector<uint32_t> FNext;
  std::vector<bool> FHeard;
  unsigned FPortsHeard = 0, FPortsDone = 0;
  uint64_t FMissing = 0, FDuplicateOrLate = 0;
  int64_t FFirstNanos = 0, FLastNanos = 0;
  std::vector<Stamp> FStamps;
};

void ListenToWebSocket(const ListenerOptions& Options, Channel& Into) {
  namespace beast = boost::beast;
  boost::asio::io_context Io;
  boost::asio::ip::tcp::resolver Resolver(Io);
  beast::websocket::stream<boost::asio::ip::tcp::socket> Socket(Io);
  boost::asio::connect(Socket.next_layer(), Resolver.resolve(Options.WsHost, Options.WsPort));
  Socket.handshake(Options.WsHost + ":" + Options.WsPort, Options.WsPath);
  beast::flat_buffer Buffer;
  for (;;) {
    Socket.read(Buffer);
    const auto Data = Buffer.cdata();
    Into.Take(std::string_view(static_cast<const char*>(Data.data()), Data.size()));
    Buffer.consume(Buffer.size());
  }
}

void OnMqttMessage(mosquitto*, void* Into, const mosquitto_message* Message) {
  static_cast<Channel*>(Into)->Take(std::string_view(static_cast<const char*>(Message->payload),
                                                     static_cast<std::size_t>(Message->payloadlen)));
}

void OnMqttConnect(mosquitto* Client, void*, int) { mosquitto_subscribe(Client, nullptr, "+/+/reading", 0); }

}  // namespace

int main(int argc, char** argv) {
  try {
    const ListenerOptions Options = ParseOptions(argc, argv);
    signal(SIGTERM, OnStop);
    signal(SIGINT, OnStop);
    std::vector<std::unique_ptr<Channel>> Channels;
    Channels.push_back(std::make_unique<Channel>("ws", Options));
    std::thread([&] {
      try {
        ListenToWebSocket(Options, *Channels.front());
      } catch (const std::exception& Error) {
        std::cerr << "bench-hub-listener: WebSocket: " << Error.what() << std::endl;
      }
    }).detach();

    mosquitto* Mqtt = nullptr;
    if (Options.MqttPort) {
      Channels.push_back(std::make_unique<Channel>("mqtt", Options));
      mosquitto_lib_init();
      Mqtt = mosquitto_new("bench-hub-listener", true, Channels.back().get());
      mosquitto_connect_callback_set(Mqtt, OnMqttConnect);
      mosquitto_message_callback_set(Mqtt, OnMqttMessage);
      if (mosquitto_connect(Mqtt, "127.0.0.1", Options.MqttPort, 30) != MOSQ_ERR_SUCCESS ||
          mosquitto_loop_start(Mqtt) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("cannot reach the MQTT broker");
    }

    auto Every = [&](bool (Channel::*Test)()) {
      for (auto& C : Channels)
        if (!((*C).*Test)()) return false;
      return true;
    };
    while (!StopRequested && !Every(&Channel::AllHeard)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::cout << "ready" << std::endl;
    while (!StopRequested && !Every(&Channel::Done)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A moment for duplicates to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& C : Channels) C->Report();
    std::fflush(stdout);
    std::_Exit(0);  // the client threads block in their reads
  } catch (const std::exception& Error) {
    std::cerr << "bench-hub-listener: " << Error.what() << '\n';
    return 1;
  }
}
