#pragma once
// The hub the HTTP targets serve, made once for every input: "dock", streaming on a
// pseudo-terminal with a stable reading and a tare command, and "yard", whose port cannot be
// opened (lost). The pseudo-terminal's far end plays dock's indicator.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "hub/hub.h"

[[noreturn]] inline void FuzzFail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// Runs every handler that is ready, however many others they make ready.
inline void Settle(asio::io_context& io) {
  while (io.poll() > 0) {
  }
}

struct ServedHub {
  asio::io_context io;
  hub::Hub hub{io};
  hub::ScaleChannel* dock = nullptr;
  int indicator = -1;  // what dock's indicator sends and receives

  ServedHub() {
    indicator = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (indicator < 0 || grantpt(indicator) != 0 || unlockpt(indicator) != 0)
      FuzzFail("served hub", "no pseudo-terminal");
    hub::ScaleConfig config{.name = "dock", .port = ptsname(indicator)};
    config.decoding.format = "st";
    config.silence = std::chrono::hours(24);  // streaming for the whole run
    config.tare = "T\r\n";
    dock = &hub.Add(config);
    hub.Add(hub::ScaleConfig{.name = "yard", .port = "/nonexistent/ttyUSB9"});
  }

  // Starts the scales and runs the loop until dock has its stable reading and yard is lost.
  void Start() {
    hub.Start();
    const std::string_view line = "ST,GS,+0001.250kg\r\n";
    if (write(indicator, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      FuzzFail("served hub", "cannot write the reading");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!dock->Latest() && std::chrono::steady_clock::now() < deadline)
      io.run_one_for(std::chrono::milliseconds(10));
    if (!dock->Latest() || !dock->Latest()->stable || dock->State() != hub::LinkState::streaming ||
        hub.Find("yard")->State() != hub::LinkState::lost)
      FuzzFail("served hub", "the scales did not reach their states");
  }

  // What a tare sent to the indicator, so the pseudo-terminal never fills.
  void DrainIndicator() {
    std::array<char, 4096> sink;
    while (read(indicator, sink.data(), sink.size()) > 0) {
    }
  }
};
