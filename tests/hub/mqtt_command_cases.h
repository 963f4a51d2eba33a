#pragma once
// The commands the hub takes over MQTT and the ones it refuses, for the Linux suite and the
// Windows one: a scale whose tare is "T\r\n" and zero "Z\r\n", served with [mqtt]
// command_token = kCommandToken and [server] token = kHttpToken.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "pty_indicator.h"

namespace mqtt_cases {

inline constexpr const char* kCommandToken = "s3cret-token";
inline constexpr const char* kHttpToken = "http-token";

struct Command {
  const char* payload;
  const char* sent;  // what the indicator receives; nothing for a refused command
};

inline constexpr Command kCommands[] = {
    {"tare", ""},
    {R"({"command":"tare"})", ""},
    {R"({"command":"tare","token":"s3cret-tokeN"})", ""},
    {R"({"command":"tare","token":"s3cret"})", ""},
    {R"({"command":"reboot","token":"s3cret-token"})", ""},
    {R"({"command":"tare","token":"http-token"})", ""},  // the HTTP token is no MQTT one
    {R"({"command":"tare","token":"s3cret-token"})", "T\r\n"},
    {R"({"command":"zero","token":"s3cret-token"})", "Z\r\n"},
};

// Publishes every command in order and checks what the device receives. Commands reach the
// hub in order, so the bytes that follow an accepted command show that none refused before
// it was sent.
inline void ExpectOnlyTheTokensCommandsSent(
    PtyIndicator& device, const std::function<void(const std::string&)>& publish) {
  std::string expected;
  for (const Command& c : kCommands) {
    publish(c.payload);
    expected += c.sent;
    if (*c.sent == '\0') continue;
    std::string received;
    while (received.size() < expected.size())
      if (const auto more = device.Receive(std::chrono::seconds(10)); !more.empty())
        received += more;
      else break;
    EXPECT_EQ(received, c.sent) << c.payload;
    expected.clear();
  }
}

}  // namespace mqtt_cases
