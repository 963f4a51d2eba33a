#pragma once
// A hub consumer that keeps what it is told, and a way to run the hub's loop until it has
// been told enough.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hub/hub.h"

namespace hub {

class RecordingConsumer : public Consumer {
 public:
  void OnReading(const ScaleChannel&, const scale::Reading& reading) override {
    readings.push_back(reading);
  }
  void OnStateChange(const ScaleChannel& scale) override {
    states.push_back(std::string(ToString(scale.State())));
    reasons.push_back(scale.Reason());
  }
  void OnStyleChosen(const ScaleChannel& scale) override {
    styles.push_back(std::string(scale.Style()));
  }

  std::vector<scale::Reading> readings;
  std::vector<std::string> states;
  std::vector<std::string> reasons;
  std::vector<std::string> styles;
};

// Runs Io until Done holds or Limit passes (a generous limit: a fault, not a timing).
inline bool RunUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace hub
