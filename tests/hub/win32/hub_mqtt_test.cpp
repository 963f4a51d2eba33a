// indicator-hub.exe on a real mosquitto broker (Linux's, through the pty relay), seen by a
// subscriber on the Windows side: readings and states retained, the last will when the hub
// dies, everything published again after the broker comes back, and commands with the token.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "hub_child.h"
#include "mqtt_command_cases.h"
#include "mqtt_subscriber.h"
#include "pty_indicator.h"
#include "relay_broker.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The machine's name, which names the hub's status topic when no client id is set.
std::string StatusTopic() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);  // Winsock is started by the subscriber's library
  return std::string("indicator/hub/") + name + "/status";
}

auto WeightIs(double value) {
  return [value](const MqttMessage& message) {
    return Json::parse(message.payload)["value"] == value;
  };
}
auto PayloadIs(const std::string& payload) {
  return [payload](const MqttMessage& message) { return message.payload == payload; };
}
auto StateIs(const std::string& state) {
  return [state](const MqttMessage& message) {
    return Json::parse(message.payload)["state"] == state;
  };
}

// Sends Frame every 100 ms or so, for ten seconds and 100 frames at most, until the
// subscriber has a reading of Value: the hub may open the port after the first frames.
bool FeedUntil(PtyIndicator& device, const std::string& frame, MqttSubscriber& subscriber,
               double value) {
  for (int sent = 0; sent < 100; ++sent) {
    device.Send(frame);
    if (subscriber.WaitFor("indicator/a/reading", WeightIs(value), 100ms)) return true;
  }
  return false;
}

std::vector<std::string> ServeOn(const RelayBroker& broker, const std::string& scale) {
  return {"serve", "--scale", scale, "--mqtt", broker.Url(), "--listen", "127.0.0.1:0"};
}

TEST(HubMqtt, PublishesReadingsAndStatesRetainedAndSaysOfflineWhenItDies) {
  RelayBroker broker;
  PtyIndicator device(1);
  auto hub = std::make_unique<HubChild>(ServeOn(broker, "a=COM1,format=st"));
  ASSERT_NE(hub->ErrorOutput("mqtt: connected").find("mqtt: connected to 127.0.0.1:"),
            std::string::npos)
      << hub->ErrorOutput("", 0ms);
  MqttSubscriber watcher(broker.Port(), "indicator/#");
  ASSERT_TRUE(FeedUntil(device, "ST,GS,+0001.250kg\r\n", watcher, 1.25))
      << hub->ErrorOutput("", 0ms);
  ASSERT_TRUE(FeedUntil(device, "ST,NT,+0002.500kg\r\n", watcher, 2.5))
      << hub->ErrorOutput("", 0ms);

  // A subscriber arriving later finds each topic's latest message kept for it.
  MqttSubscriber later(broker.Port(), "indicator/#");
  const auto reading = later.WaitFor("indicator/a/reading");
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->retained);
  EXPECT_EQ(Json::parse(reading->payload)["value"], 2.5);
  EXPECT_EQ(Json::parse(reading->payload)["kind"], "net");
  EXPECT_EQ(Json::parse(reading->payload)["raw"], "ST,NT,+0002.500kg");
  const auto state = later.WaitFor("indicator/a/state");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->retained);
  EXPECT_EQ(Json::parse(state->payload), Json({{"state", "streaming"}, {"reason", ""}}));
  const auto online = later.WaitFor(StatusTopic());
  ASSERT_TRUE(online);
  EXPECT_TRUE(online->retained);
  EXPECT_EQ(online->payload, "online");

  hub.reset();  // ended by TerminateProcess: no goodbye to the broker
  EXPECT_TRUE(later.WaitFor(StatusTopic(), PayloadIs("offline")));
  MqttSubscriber after(broker.Port(), StatusTopic());
  const auto offline = after.WaitFor(StatusTopic());
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->retained);
  EXPECT_EQ(offline->payload, "offline");
}

// A configuration file in Windows' temporary directory, removed after the test.
class ConfigFile {
 public:
  ConfigFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() / (name + ".toml")) {
    std::ofstream(path_) << text;
  }
  ~ConfigFile() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The broker crashes and comes back empty: the hub, reading on meanwhile, publishes the
// scale's latest reading and state again, and takes commands again.
TEST(HubMqtt, TakesCommandsWithTheTokenAndPublishesAgainAfterTheBrokerComesBack) {
  RelayBroker broker;
  PtyIndicator device(2);
  ConfigFile config("hub-mqtt-commands",
                    "[server]\ntoken = \"" + std::string(mqtt_cases::kHttpToken) +
                        "\"\nlisten = \"127.0.0.1:0\"\n[mqtt]\nhost = \"127.0.0.1\"\nport = " +
                        std::to_string(broker.Port()) + "\ncommand_token = \"" +
                        mqtt_cases::kCommandToken +
                        "\"\n[scale.a]\nport = \"COM2\"\nformat = \"st\"\ntare = \"T\\r\\n\"\nzero "
                        "= \"Z\\r\\n\"\n");
  HubChild hub({"serve", "--config", config.Path()});
  {
    MqttSubscriber watcher(broker.Port(), "indicator/#");
    ASSERT_TRUE(FeedUntil(device, "ST,GS,+0001.000kg\r\n", watcher, 1)) << hub.ErrorOutput("", 0ms);
    ASSERT_TRUE(watcher.WaitFor(StatusTopic(), PayloadIs("online")));
    mqtt_cases::ExpectOnlyTheTokensCommandsSent(device, [&](const std::string& payload) {
      watcher.Publish("indicator/a/command", payload);
    });
    EXPECT_NE(hub.ErrorOutput("a: mqtt: zero sent").find("a: mqtt: command refused"),
              std::string::npos);
  }

  broker.Kill();
  EXPECT_NE(hub.ErrorOutput("mqtt: lost").find("mqtt: lost the broker at 127.0.0.1:"),
            std::string::npos);
  device.Send("ST,GS,+0003.000kg\r\n");
  broker.Start();
  MqttSubscriber watcher(broker.Port(), "indicator/#");
  EXPECT_TRUE(watcher.WaitFor("indicator/a/reading", WeightIs(3)));
  EXPECT_TRUE(watcher.WaitFor("indicator/a/state", StateIs("streaming")));
  ASSERT_TRUE(watcher.WaitFor(StatusTopic(), PayloadIs("online")));
  watcher.Publish("indicator/a/command", R"({"command":"zero","token":")" +
                                             std::string(mqtt_cases::kCommandToken) + "\"}");
  EXPECT_EQ(device.Receive(10s), "Z\r\n");
}

// A CA file asks for TLS, which the Windows build has not: refused at start, not ignored.
TEST(HubMqtt, RefusesACaFileForWantOfTls) {
  ConfigFile config("hub-mqtt-tls",
                    "[server]\nlisten = \"127.0.0.1:0\"\n[mqtt]\nhost = \"127.0.0.1\"\n"
                    "ca_file = \"ca.pem\"\n[scale.a]\nport = \"COM3\"\n");
  HubChild hub({"serve", "--config", config.Path()});
  EXPECT_EQ(hub.Wait(), 2);
  EXPECT_NE(hub.ErrorOutput().find("mqtt: ca_file ca.pem: this build has no TLS for MQTT"),
            std::string::npos)
      << hub.ErrorOutput("", 0ms);
}

}  // namespace
