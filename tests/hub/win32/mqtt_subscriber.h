#pragma once
// A subscriber on the broker, as a plant's systems would be, made with the same static
// libmosquitto as the hub. The library is built without threads here, so the subscriber
// has none: it takes in messages while a test waits in WaitFor.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained;
};

class MqttSubscriber {
 public:
  // Connected to 127.0.0.1:PORT and subscribed to Pattern, or throws.
  MqttSubscriber(int port, std::string pattern);
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // The first message on Topic that Accept takes, waiting up to Limit for it.
  std::optional<MqttMessage> WaitFor(
      const std::string& topic, const std::function<bool(const MqttMessage&)>& accept = nullptr,
      std::chrono::milliseconds limit = std::chrono::seconds(20));
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);

 private:
  const std::string pattern_;
  mosquitto* client_;
  std::vector<MqttMessage> messages_;
};
