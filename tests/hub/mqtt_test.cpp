// The hub on a real mosquitto broker: readings, states and the hub's status retained, the
// last will when the hub dies, commands only with the token, everything published again
// after the broker comes back, two hubs on one broker, and the broker by name, looked up
// without holding the hub's loop.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "hub_process.h"
#include "mosquitto_broker.h"
#include "mqtt_command_cases.h"
#include "mqtt_watcher.h"
#include "private_ports_directory.h"
#include "pty_indicator.h"
#include "hub/serve/mqtt_connection.h"

namespace {

using namespace std::chrono_literals;

// A name server as slow or as empty as a test wants, in front of the C library's: a lookup
// of held-broker.test waits until the test lets it go (or five seconds pass) and then
// answers with the loopback address; absent-broker.test has no address.
class Lookups {
 public:
  void Hold() {
    std::lock_guard lock(mutex_);
    let_go_ = false;
    expired_ = false;
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  bool Held() {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }
  // A held lookup that ended by the time limit, never let go by the test.
  bool Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }
  int Absent() {
    std::lock_guard lock(mutex_);
    return absent_;
  }

  // Nonzero: the answer to the lookup. Zero: it goes on to the C library, for Node.
  int Answer(const char*& node) {
    if (!node) return 0;
    const std::string_view name(node);
    std::unique_lock lock(mutex_);
    if (name == "absent-broker.test") {
      ++absent_;
      return EAI_NONAME;
    }
    if (name != "held-broker.test") return 0;
    ++held_;
    if (!changed_.wait_for(lock, 5s, [this] { return let_go_; })) expired_ = true;
    --held_;
    node = "127.0.0.1";
    return 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool let_go_ = true;
  int held_ = 0;
  bool expired_ = false;
  int absent_ = 0;
};

Lookups lookups;

}  // namespace

// For every lookup of this program, libmosquitto's and Asio's among them.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  static const auto next =
      reinterpret_cast<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>(
          dlsym(RTLD_NEXT, "getaddrinfo"));
  if (const int answer = lookups.Answer(node)) return answer;
  return next(node, service, hints, result);
}

namespace {

using nlohmann::json;

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A configuration file for one test, removed after it.
class ConfigFile {
 public:
  ConfigFile(const std::string& name, const std::string& text)
      : path_(PrivatePortsDirectory() + "/../" + name + ".toml") {
    std::ofstream(path_) << text;
  }
  ~ConfigFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string MqttTable(const MosquittoBroker& broker, const std::string& client_id = "") {
  std::string table =
      "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) + "\n";
  if (!client_id.empty()) table += "client_id = \"" + client_id + "\"\n";
  return table;
}

auto WeightIs(double value) {
  return [value](const MqttMessage& message) {
    return json::parse(message.payload)["value"] == value;
  };
}
auto PayloadIs(const std::string& payload) {
  return [payload](const MqttMessage& message) { return message.payload == payload; };
}
auto StateIs(const std::string& state) {
  return [state](const MqttMessage& message) {
    return json::parse(message.payload)["state"] == state;
  };
}

TEST(HubMqtt, PublishesReadingsAndStatesRetainedAndSaysOfflineHoweverItEnds) {
  const std::string status = "indicator/hub/" + HostName() + "/status";
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
    MosquittoBroker broker;
    PtyIndicator device(41);
    HubProcess hub({"serve", "--scale", "a=COM41,format=st", "--mqtt", broker.Url(), "--listen",
                    "127.0.0.1:0"});
    hub.ErrorOutput("mqtt: connected");
    device.Send("ST,GS,+0001.250kg\r\n");
    MqttWatcher watcher(broker.Port(), "indicator/#");
    ASSERT_TRUE(watcher.WaitFor("indicator/a/reading", WeightIs(1.25)));
    device.Send("ST,NT,+0002.500kg\r\n");
    ASSERT_TRUE(watcher.WaitFor("indicator/a/reading", WeightIs(2.5)));
    // A subscriber arriving later finds each topic's latest message kept for it.
    MqttWatcher later(broker.Port(), "indicator/#");
    const auto reading = later.WaitFor("indicator/a/reading");
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->retained);
    EXPECT_EQ(json::parse(reading->payload)["value"], 2.5);
    EXPECT_EQ(json::parse(reading->payload)["kind"], "net");
    EXPECT_EQ(json::parse(reading->payload)["raw"], "ST,NT,+0002.500kg");
    const auto state = later.WaitFor("indicator/a/state");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->retained);
    EXPECT_EQ(json::parse(state->payload), json({{"state", "streaming"}, {"reason", ""}}));
    const auto online = later.WaitFor(status);
    ASSERT_TRUE(online);
    EXPECT_TRUE(online->retained);
    EXPECT_EQ(online->payload, "online");
    hub.Signal(signal);
    hub.Wait();
    MqttWatcher after(broker.Port(), status);
    const auto offline = after.WaitFor(status);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->payload, "offline");
  }
}

TEST(HubMqtt, FramesReadTogetherArePublishedEveryOne) {
  MosquittoBroker broker;
  PtyIndicator device(47);
  HubProcess hub(
      {"serve", "--scale", "a=COM47,format=st", "--mqtt", broker.Url(), "--listen", "127.0.0.1:0"});
  hub.ErrorOutput("mqtt: connected");
  MqttWatcher watcher(broker.Port(), "indicator/#");
  ASSERT_TRUE(watcher.WaitFor("indicator/a/state"));  // retained: the watcher is subscribed
  // One write, so one read of the hub: three readings of one scale in one turn of its loop.
  device.Send("ST,GS,+0001.000kg\r\nST,GS,+0002.000kg\r\nST,GS,+0003.000kg\r\n");
  for (const double weight : {1.0, 2.0, 3.0})
    EXPECT_TRUE(watcher.WaitFor("indicator/a/reading", WeightIs(weight))) << weight;
}

TEST(HubMqtt, CommandsReachTheIndicatorOnlyWithTheToken) {
  MosquittoBroker broker;
  PtyIndicator device(42);
  ConfigFile config("hub-mqtt-commands", "[server]\ntoken = \"" +
                                             std::string(mqtt_cases::kHttpToken) +
                                             "\"\nlisten = \"127.0.0.1:0\"\n" + MqttTable(broker) +
                                             "command_token = \"" + mqtt_cases::kCommandToken +
                                             "\"\n[scale.a]\nport = \"COM42\"\nformat = "
                                             "\"st\"\ntare = \"T\\r\\n\"\nzero = \"Z\\r\\n\"\n");
  {
    // Left retained on the broker, a command would act again at each of the hub's connections.
    MqttWatcher earlier(broker.Port(), "indicator/a/command");
    earlier.Publish("indicator/a/command", R"({"command":"zero","token":"s3cret-token"})", true);
    ASSERT_TRUE(earlier.WaitFor("indicator/a/command"));
  }
  HubProcess hub({"serve", "--config", config.Path()});
  device.Send("ST,GS,+0001.000kg\r\n");
  MqttWatcher watcher(broker.Port(), "indicator/#");
  ASSERT_TRUE(watcher.WaitFor("indicator/a/state", StateIs("streaming")));
  ASSERT_TRUE(watcher.WaitFor("indicator/hub/" + HostName() + "/status", PayloadIs("online")));

  mqtt_cases::ExpectOnlyTheTokensCommandsSent(
      device, [&](const std::string& payload) { watcher.Publish("indicator/a/command", payload); });
  const std::string report = hub.ErrorOutput("a: mqtt: zero sent");
  EXPECT_NE(report.find("a: mqtt: command refused"), std::string::npos) << report;
  EXPECT_NE(report.find("a: mqtt: tare sent"), std::string::npos) << report;
  EXPECT_EQ(report.find("s3cret"), std::string::npos) << report;
}

TEST(HubMqtt, CommandsAreOffWhenNoCommandTokenIsSet) {
  MosquittoBroker broker;
  PtyIndicator device(43);
  HubProcess hub(
      {"serve", "--scale", "a=COM43,format=st", "--mqtt", broker.Url(), "--listen", "127.0.0.1:0"});
  MqttWatcher watcher(broker.Port(), "indicator/#");
  ASSERT_TRUE(watcher.WaitFor("indicator/hub/" + HostName() + "/status", PayloadIs("online")));
  watcher.Publish("indicator/a/command", "tare");
  watcher.Publish("indicator/a/command", R"({"command":"tare","token":""})");
  EXPECT_NE(
      hub.ErrorOutput("commands are off").find("mqtt: commands are off: no [mqtt] command_token"),
      std::string::npos);
  EXPECT_EQ(device.Receive(), "");
}

// The broker crashes and comes back empty (it keeps nothing on disk): the hub, reading on
// meanwhile, publishes every scale's latest reading and state again.
TEST(HubMqtt, ABrokerThatComesBackGetsEveryScalesLatestAgain) {
  MosquittoBroker broker;
  PtyIndicator left(44), right(45);
  HubProcess hub({"serve", "--scale", "left=COM44,format=st", "--scale", "right=COM45,format=st",
                  "--mqtt", broker.Url(), "--listen", "127.0.0.1:0"});
  left.Send("ST,GS,+0001.000kg\r\n");
  right.Send("ST,GS,+0002.000kg\r\n");
  {
    MqttWatcher watcher(broker.Port(), "indicator/#");
    ASSERT_TRUE(watcher.WaitFor("indicator/left/reading", WeightIs(1)));
    ASSERT_TRUE(watcher.WaitFor("indicator/right/reading", WeightIs(2)));
  }
  broker.Kill();
  EXPECT_NE(hub.ErrorOutput("mqtt: lost").find("mqtt: lost the broker at 127.0.0.1:"),
            std::string::npos);
  left.Send("ST,GS,+0003.000kg\r\n");
  right.Send("ST,GS,+0004.000kg\r\n");
  broker.Start();
  MqttWatcher watcher(broker.Port(), "indicator/#");
  for (const auto& [topic, value] :
       {std::pair{"indicator/left/reading", 3.0}, std::pair{"indicator/right/reading", 4.0}})
    EXPECT_TRUE(watcher.WaitFor(topic, WeightIs(value))) << topic;
  for (const char* topic : {"indicator/left/state", "indicator/right/state"})
    EXPECT_TRUE(watcher.WaitFor(topic, StateIs("streaming"))) << topic;
  EXPECT_TRUE(watcher.WaitFor("indicator/hub/" + HostName() + "/status", PayloadIs("online")));
}

// Each reading published carries its number, one more than the scale's reading before: a
// subscriber that sees every number missed nothing, and a gap is as many readings as the hub
// counts as dropped in /metrics (here, made while the broker was away). Each scale numbers
// its own: another scale's readings in between make no gap.
TEST(HubMqtt, ReadingsAreNumberedSoASubscriberSeesWhatWasDropped) {
  MosquittoBroker broker;
  PtyIndicator device(49), other(50);
  HubProcess hub({"serve", "--scale", "a=COM49,format=st", "--scale", "b=COM50,format=st", "--mqtt",
                  broker.Url(), "--listen", "127.0.0.1:0"});
  const unsigned short port = ServedPort(hub.ErrorOutput("/\n"));
  ASSERT_NE(port, 0);
  hub.ErrorOutput("mqtt: connected");
  const auto dropped = [&] {
    return MetricSum(Get(port, "/metrics").body,
                     "indicator_readings_dropped_total{scale=\"a\",consumer=\"mqtt\"}");
  };
  const auto seq = [](const std::optional<MqttMessage>& message) {
    return message ? json::parse(message->payload).value("seq", -1) : -2;
  };
  const auto latest_is = [&](const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (json::parse(Get(port, "/api/scales/a").body)["reading"].value("text", "") == text)
        return true;
      usleep(10'000);
    }
    return false;
  };

  MqttWatcher watcher(broker.Port(), "indicator/#");
  ASSERT_TRUE(watcher.WaitFor("indicator/a/state"));  // retained: the watcher is subscribed
  for (int weight = 1; weight <= 3; ++weight) {
    device.Send("ST,GS,+000" + std::to_string(weight) + ".000kg\r\n");
    EXPECT_EQ(seq(watcher.WaitFor("indicator/a/reading", WeightIs(weight))), weight);
    other.Send("ST,GS,+000" + std::to_string(weight) + ".000kg\r\n");
    EXPECT_EQ(seq(watcher.WaitFor("indicator/b/reading", WeightIs(weight))), weight);
  }
  EXPECT_EQ(dropped(), 0);

  broker.Kill();
  hub.ErrorOutput("mqtt: lost");
  // Five readings while the broker is away: the hub keeps the newest.
  for (int weight = 4; weight <= 8; ++weight)
    device.Send("ST,GS,+000" + std::to_string(weight) + ".000kg\r\n");
  ASSERT_TRUE(latest_is("8.000"));
  EXPECT_EQ(dropped(), 4);
  broker.Start();
  MqttWatcher after(broker.Port(), "indicator/#");
  EXPECT_EQ(seq(after.WaitFor("indicator/a/reading", WeightIs(8))), 8)
      << "readings 4 to 7 are the gap";
  device.Send("ST,GS,+0009.000kg\r\n");
  EXPECT_EQ(seq(after.WaitFor("indicator/a/reading", WeightIs(9))), 9);
  EXPECT_EQ(dropped(), 4);
}

// How a plant grows past one machine: each hub with its own id, one subscriber for all.
TEST(HubMqtt, TwoHubsOnOneBrokerAreSeenByOneSubscriber) {
  MosquittoBroker broker;
  PtyIndicator first(46), second(47);
  ConfigFile one("hub-mqtt-one", MqttTable(broker, "dock") +
                                     "[server]\nlisten = \"127.0.0.1:0\"\n[scale.dock-1]\nport = "
                                     "\"COM46\"\nformat = \"st\"\n");
  ConfigFile two("hub-mqtt-two", MqttTable(broker, "packing") +
                                     "[server]\nlisten = \"127.0.0.1:0\"\n[scale.packing-1]\nport "
                                     "= \"COM47\"\nformat = \"st\"\n");
  HubProcess dock({"serve", "--config", one.Path()});
  HubProcess packing({"serve", "--config", two.Path()});
  MqttWatcher plant(broker.Port(), "indicator/#");
  first.Send("ST,GS,+0010.000kg\r\n");
  second.Send("ST,GS,+0020.000kg\r\n");
  EXPECT_TRUE(plant.WaitFor("indicator/dock-1/reading", WeightIs(10)));
  EXPECT_TRUE(plant.WaitFor("indicator/packing-1/reading", WeightIs(20)));
  EXPECT_TRUE(plant.WaitFor("indicator/hub/dock/status", PayloadIs("online")));
  EXPECT_TRUE(plant.WaitFor("indicator/hub/packing/status", PayloadIs("online")));
  dock.Signal(SIGKILL);
  EXPECT_TRUE(plant.WaitFor("indicator/hub/dock/status", PayloadIs("offline")));
  EXPECT_EQ(plant.WaitFor("indicator/hub/packing/status", PayloadIs("offline"), 0ms), std::nullopt);
}

// The hub given the broker's name: readings reach it all the same.
TEST(HubMqtt, ReachesTheBrokerByName) {
  MosquittoBroker broker;
  PtyIndicator device(48);
  HubProcess hub({"serve", "--scale", "a=COM48,format=st", "--mqtt",
                  "mqtt://localhost:" + std::to_string(broker.Port()), "--listen", "127.0.0.1:0"});
  EXPECT_NE(hub.ErrorOutput("mqtt: connected").find("mqtt: connected to localhost:"),
            std::string::npos);
  device.Send("ST,GS,+0001.250kg\r\n");
  MqttWatcher watcher(broker.Port(), "indicator/#");
  EXPECT_TRUE(watcher.WaitFor("indicator/a/reading", WeightIs(1.25)));
}

// The hub's MQTT connection alone, on a loop the test turns, with what it reports kept.
class Connection final : private hub::serve::MqttConnection::Listener {
 public:
  Connection(asio::io_context& io, const std::string& host, int port)
      : report_(open_memstream(&text_, &size_)),
        connection_(io, Config(host, port), "lookup-test", {"lookup-test/status", "offline"}, *this,
                    report_) {}
  ~Connection() {
    std::fclose(report_);
    std::free(text_);
  }
  void Start() { connection_.Start(); }
  bool Connected() const { return connected_; }
  std::string Report() const { return std::string(text_, size_); }

 private:
  static hub::MqttConfig Config(const std::string& host, int port) {
    hub::MqttConfig config;
    config.host = host;
    config.port = port;
    return config;
  }
  void OnConnected() override { connected_ = true; }
  void OnMessage(const std::string&, const std::string&, bool) override {}
  void OnReadyToPublish() override {}

  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* report_;
  bool connected_ = false;
  hub::serve::MqttConnection connection_;  // last: gone before the report it writes to
};

template <class Done>
bool RunUntil(asio::io_context& io, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
  return done();
}

TEST(MqttLookup, TheLoopTurnsWhileTheBrokersNameIsLookedUp) {
  MosquittoBroker broker;
  asio::io_context io;
  Connection connection(io, "held-broker.test", broker.Port());
  lookups.Hold();
  // The loop's own timer lets the lookup go after five turns: a lookup made on the loop
  // would leave it no turn, and end only at its time limit.
  int turns_held = 0;
  asio::steady_timer timer(io);
  std::function<void(const boost::system::error_code&)> turn =
      [&](const boost::system::error_code& error) {
        if (error) return;
        if (lookups.Held() && ++turns_held == 5) return lookups.LetGo();
        timer.expires_after(10ms);
        timer.async_wait(turn);
      };
  timer.expires_after(10ms);
  timer.async_wait(turn);
  connection.Start();
  ASSERT_TRUE(RunUntil(io, [&] { return connection.Connected(); })) << connection.Report();
  EXPECT_EQ(turns_held, 5);
  EXPECT_FALSE(lookups.Expired());
}

// The lookup ends after the connection is gone: its answer is left alone.
TEST(MqttLookup, ALookupEndingAfterTheConnectionIsGoneIsIgnored) {
  asio::io_context io;
  lookups.Hold();
  auto connection = std::make_unique<Connection>(io, "held-broker.test", 1883);
  connection->Start();
  ASSERT_TRUE(RunUntil(io, [] { return lookups.Held(); }));
  connection.reset();
  lookups.LetGo();
  io.run_for(10s);  // to the lookup's end, and the handler that follows
  EXPECT_TRUE(io.stopped());
  EXPECT_FALSE(lookups.Expired());
}

TEST(MqttLookup, ANameWithoutAnAddressIsReportedOnceAndTriedAgain) {
  asio::io_context io;
  const int before = lookups.Absent();
  Connection connection(io, "absent-broker.test", 1883);
  connection.Start();
  ASSERT_TRUE(RunUntil(io, [&] { return lookups.Absent() - before >= 2; }));
  const std::string report = connection.Report();
  const std::string line = "mqtt: cannot connect to absent-broker.test:1883 (";
  EXPECT_NE(report.find(line), std::string::npos) << report;
  EXPECT_EQ(report.find(line, report.find(line) + 1), std::string::npos) << report;
}

}  // namespace
