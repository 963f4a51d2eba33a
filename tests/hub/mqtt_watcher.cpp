#include "mqtt_watcher.h"

#include <stdexcept>

#include <mosquitto.h>

MqttWatcher::MqttWatcher(int port, std::string pattern, const std::string& session)
    : pattern_(std::move(pattern)), qos_(session.empty() ? 0 : 1) {
  mosquitto_lib_init();
  client_ = mosquitto_new(session.empty() ? nullptr : session.c_str(), session.empty(), this);
  mosquitto_connect_callback_set(client_, &MqttWatcher::OnConnect);
  mosquitto_message_callback_set(
      client_, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto& watcher = *static_cast<MqttWatcher*>(self);
        std::lock_guard lock(watcher.mutex_);
        watcher.messages_.push_back({message->topic,
                                     std::string(static_cast<const char*>(message->payload),
                                                 static_cast<std::size_t>(message->payloadlen)),
                                     message->retain});
        watcher.arrived_.notify_all();
      });
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("the watcher cannot connect to the broker");
}

MqttWatcher::~MqttWatcher() {
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, true);
  mosquitto_destroy(client_);
}

void MqttWatcher::OnConnect(mosquitto* client, void* self, int result) {
  if (result == 0)
    mosquitto_subscribe(client, nullptr, static_cast<MqttWatcher*>(self)->pattern_.c_str(),
                        static_cast<MqttWatcher*>(self)->qos_);
}

std::optional<MqttMessage> MqttWatcher::WaitFor(
    const std::string& topic, const std::function<bool(const MqttMessage&)>& accept,
    std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<MqttMessage> found;
  arrived_.wait_for(lock, limit, [&] {
    for (const MqttMessage& message : messages_)
      if (message.topic == topic && (!accept || accept(message))) {
        found = message;
        return true;
      }
    return false;
  });
  return found;
}

void MqttWatcher::Publish(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), 0, retain);
}

std::vector<MqttMessage> MqttWatcher::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}
