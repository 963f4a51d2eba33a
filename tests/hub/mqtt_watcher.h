#pragma once
// A client that watches a broker as a plant's systems would: subscribed to a topic pattern,
// keeping every message, subscribing again after the broker comes back. Runs libmosquitto's
// own thread, so the test can wait on it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained;
};

class MqttWatcher {
 public:
  // With a Session name, the watcher's session outlives its connection (clean session off,
  // QoS 1), so the broker keeps for it what comes while it is away.
  MqttWatcher(int port, std::string pattern, const std::string& session = "");
  ~MqttWatcher();
  MqttWatcher(const MqttWatcher&) = delete;
  MqttWatcher& operator=(const MqttWatcher&) = delete;

  // The first message kept on Topic that Accept takes, waiting up to Limit for it.
  std::optional<MqttMessage> WaitFor(
      const std::string& topic, const std::function<bool(const MqttMessage&)>& accept = nullptr,
      std::chrono::milliseconds limit = std::chrono::seconds(20));
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);
  std::vector<MqttMessage> Messages();

 private:
  static void OnConnect(mosquitto*, void* self, int result);

  const std::string pattern_;
  const int qos_;
  mosquitto* client_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<MqttMessage> messages_;
};
