// The hub on a real mosquitto broker: readings, states and the hub's status retained, the
// last will when the hub dies, commands only with the token, everything published again
// after the broker comes back, and two hubs on one broker.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "hub_process.h"
#include "mosquitto_broker.h"
#include "mqtt_watcher.h"
#include "private_ports_directory.h"
#include "pty_indicator.h"

namespace {

using namespace std::chrono_literals;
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
  std::string table = "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) + "\n";
  if (!client_id.empty()) table += "client_id = \"" + client_id + "\"\n";
  return table;
}

auto WeightIs(double value) {
  return [value](const MqttMessage& message) { return json::parse(message.payload)["value"] == value; };
}
auto PayloadIs(const std::string& payload) {
  return [payload](const MqttMessage& message) { return message.payload == payload; };
}
auto StateIs(const std::string& state) {
  return [state](const MqttMessage& message) { return json::parse(message.payload)["state"] == state; };
}

TEST(HubMqtt, PublishesReadingsAndStatesRetainedAndSaysOfflineHoweverItEnds) {
  const std::string status = "indicator/hub/" + HostName() + "/status";
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
    MosquittoBroker broker;
    PtyIndicator device(41);
    HubProcess hub({"serve", "--scale", "a=COM41,format=st", "--mqtt", broker.Url(), "--listen", "127.0.0.1:0"});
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

TEST(HubMqtt, CommandsReachTheIndicatorOnlyWithTheToken) {
  MosquittoBroker broker;
  PtyIndicator device(42);
  ConfigFile config("hub-mqtt-commands",
                    "[server]\ntoken = \"http-token\"\nlisten = \"127.0.0.1:0\"\n" + MqttTable(broker) +
                        "command_token = \"s3cret-token\"\n[scale.a]\nport = \"COM42\"\nformat = \"st\"\ntare = \"T\\r\\n\"\nzero = \"Z\\r\\n\"\n");
  HubProcess hub({"serve", "--config", config.Path()});
  device.Send("ST,GS,+0001.000kg\r\n");
  MqttWatcher watcher(broker.Port(), "indicator/#");
  ASSERT_TRUE(watcher.WaitFor("indicator/a/state", StateIs("streaming")));
  ASSERT_TRUE(watcher.WaitFor("indicator/hub/" + HostName() + "/status", PayloadIs("online")));

  const struct {
    std::string payload;
    std::string sent;  // what the indicator receives; nothing for a refused command
  } cases[] = {
      {"tare", ""},
      {R"({"command":"tare"})", ""},
      {R"({"command":"tare","token":"s3cret-tokeN"})", ""},
      {R"({"command":"tare","token":"s3cret"})", ""},
      {R"({"command":"reboot","token":"s3cret-token"})", ""},
      {R"({"command":"tare","token":"http-token"})", ""},  // the HTTP token is no MQTT one
      {R"({"command":"tare","token":"s3cret-token"})", "T\r\n"},
      {R"({"command":"zero","token":"s3cret-token"})", "Z\r\n"},
  };
  // Commands reach the hub in order, so the bytes that follow an accepted command show
  // that none refused before it was sent.
  std::string expected;
  for (const auto& c : cases) {
    watcher.Publish("indicator/a/command", c.payload);
    expected += c.sent;
    if (c.sent.empty()) continue;
    std::string received;
    while (received.size() < expected.size())
      if (const auto more = device.Receive(10s); !more.empty()) received += more; else break;
    EXPECT_EQ(received, c.sent) << c.payload;
    expected.clear();
  }
  const std::string report = hub.ErrorOutput("a: mqtt: zero sent");
  EXPECT_NE(report.find("a: mqtt: command refused"), std::string::npos) << report;
  EXPECT_NE(report.find("a: mqtt: tare sent"), std::string::npos) << report;
  EXPECT_EQ(report.find("s3cret"), std::string::npos) << report;
}

TEST(HubMqtt, CommandsAreOffWhenNoCommandTokenIsSet) {
  MosquittoBroker broker;
  PtyIndicator device(43);
  HubProcess hub({"serve", "--scale", "a=COM43,format=st", "--mqtt", broker.Url(), "--listen", "127.0.0.1:0"});
  MqttWatcher watcher(broker.Port(), "indicator/#");
  ASSERT_TRUE(watcher.WaitFor("indicator/hub/" + HostName() + "/status", PayloadIs("online")));
  watcher.Publish("indicator/a/command", "tare");
  watcher.Publish("indicator/a/command", R"({"command":"tare","token":""})");
  EXPECT_NE(hub.ErrorOutput("commands are off").find("mqtt: commands are off: no [mqtt] command_token"),
            std::string::npos);
  EXPECT_EQ(device.Receive(), "");
}

// The broker crashes and comes back empty (it keeps nothing on disk): the hub, reading on
// meanwhile, publishes every scale's latest reading and state again.
TEST(HubMqtt, ABrokerThatComesBackGetsEveryScalesLatestAgain) {
  MosquittoBroker broker;
  PtyIndicator left(44), right(45);
  HubProcess hub({"serve", "--scale", "left=COM44,format=st", "--scale", "right=COM45,format=st", "--mqtt",
                  broker.Url(), "--listen", "127.0.0.1:0"});
  left.Send("ST,GS,+0001.000kg\r\n");
  right.Send("ST,GS,+0002.000kg\r\n");
  {
    MqttWatcher watcher(broker.Port(), "indicator/#");
    ASSERT_TRUE(watcher.WaitFor("indicator/left/reading", WeightIs(1)));
    ASSERT_TRUE(watcher.WaitFor("indicator/right/reading", WeightIs(2)));
  }
  broker.Kill();
  EXPECT_NE(hub.ErrorOutput("mqtt: lost").find("mqtt: lost the broker at 127.0.0.1:"), std::string::npos);
  left.Send("ST,GS,+0003.000kg\r\n");
  right.Send("ST,GS,+0004.000kg\r\n");
  broker.Start();
  MqttWatcher watcher(broker.Port(), "indicator/#");
  for (const auto& [topic, value] : {std::pair{"indicator/left/reading", 3.0}, std::pair{"indicator/right/reading", 4.0}})
    EXPECT_TRUE(watcher.WaitFor(topic, WeightIs(value))) << topic;
  for (const char* topic : {"indicator/left/state", "indicator/right/state"})
    EXPECT_TRUE(watcher.WaitFor(topic, StateIs("streaming"))) << topic;
  EXPECT_TRUE(watcher.WaitFor("indicator/hub/" + HostName() + "/status", PayloadIs("online")));
}

// How a plant grows past one machine: each hub with its own id, one subscriber for all.
TEST(HubMqtt, TwoHubsOnOneBrokerAreSeenByOneSubscriber) {
  MosquittoBroker broker;
  PtyIndicator first(46), second(47);
  ConfigFile one("hub-mqtt-one", MqttTable(broker, "dock") + "[server]\nlisten = \"127.0.0.1:0\"\n[scale.dock-1]\nport = \"COM46\"\nformat = \"st\"\n");
  ConfigFile two("hub-mqtt-two", MqttTable(broker, "packing") + "[server]\nlisten = \"127.0.0.1:0\"\n[scale.packing-1]\nport = \"COM47\"\nformat = \"st\"\n");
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

}  // namespace
