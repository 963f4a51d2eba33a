#include "mqtt_subscriber.h"

#include <windows.h>

#include <stdexcept>

#include <mosquitto.h>

MqttSubscriber::MqttSubscriber(int port, std::string pattern) : pattern_(std::move(pattern)) {
  mosquitto_lib_init();
  client_ = mosquitto_new(nullptr, true, this);
  if (!client_) throw std::runtime_error("mosquitto_new");
  mosquitto_connect_callback_set(client_, [](mosquitto* client, void* self, int result) {
    if (result == 0)
      mosquitto_subscribe(client, nullptr, static_cast<MqttSubscriber*>(self)->pattern_.c_str(), 0);
  });
  mosquitto_message_callback_set(client_,
                                 [](mosquitto*, void* self, const mosquitto_message* message) {
                                   static_cast<MqttSubscriber*>(self)->messages_.push_back(
                                       {message->topic,
                                        std::string(static_cast<const char*>(message->payload),
                                                    static_cast<std::size_t>(message->payloadlen)),
                                        message->retain});
                                 });
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(client_);
    throw std::runtime_error("the subscriber cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(client_);
  mosquitto_destroy(client_);
}

std::optional<MqttMessage> MqttSubscriber::WaitFor(
    const std::string& topic, const std::function<bool(const MqttMessage&)>& accept,
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const MqttMessage& message : messages_)
      if (message.topic == topic && (!accept || accept(message))) return message;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // A lost connection is not made again: the wait then ends at its limit.
    if (mosquitto_loop(client_, 50, 1) != MOSQ_ERR_SUCCESS) Sleep(50);
  }
}

void MqttSubscriber::Publish(const std::string& topic, const std::string& payload, bool retain) {
  // Written at once: the library sends what it is given outside its callbacks.
  mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), 0, retain);
}
