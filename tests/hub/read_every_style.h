#pragma once
// `read PORT --once` for every frame style of the shared table, all rows at once, a device
// and a hub each, on either build: Device plays the indicator on COMn (a pseudo-terminal, or
// a pty-backed COM port under Wine) and Hub runs the hub program as a child process.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared_cases.h"

template <class Device, class Hub>
void ExpectReadOncePrintsEachStyle(int first_com) {
  using namespace std::chrono_literals;
  struct Row {
    shared_cases::ReadStyle c;
    std::string port;
    std::unique_ptr<Device> device;
    std::unique_ptr<Hub> hub;
    std::optional<std::string> line;
  };
  std::vector<Row> rows;
  int com = first_com;
  for (const shared_cases::ReadStyle& c : shared_cases::ReadStyles()) {
    Row row{c, "COM" + std::to_string(com), std::make_unique<Device>(com), nullptr, {}};
    std::vector<std::string> arguments{"read", row.port, "--once", "--timeout", "20"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    row.hub = std::make_unique<Hub>(arguments);
    rows.push_back(std::move(row));
    ++com;
  }

  // The device repeats its frame until its hub has printed a reading: a frame every 100 ms
  // or so, for 20 s and 200 frames at most, less than a pseudo-terminal holds unread.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int sent = 0; sent < 200 && std::chrono::steady_clock::now() < deadline; ++sent) {
    bool waiting = false;
    for (Row& row : rows) {
      if (row.line) continue;
      row.line = row.hub->OutputLine(0ms);
      if (row.line) continue;
      waiting = true;
      row.device->Send(row.c.frame);
    }
    if (!waiting) break;
    std::this_thread::sleep_for(100ms);
  }

  for (Row& row : rows) {
    SCOPED_TRACE(std::string(row.c.name) + " on " + row.port);
    ASSERT_TRUE(row.line) << row.hub->ErrorOutput("", 0ms);
    const auto reading = nlohmann::json::parse(*row.line);
    EXPECT_EQ(reading["scale"], row.port);
    EXPECT_EQ(reading["raw"], row.c.frame.substr(0, row.c.frame.find('\r')));
    EXPECT_EQ(reading["text"], row.c.text);
    EXPECT_EQ(reading["unit"], row.c.unit);
    EXPECT_EQ(reading["kind"], row.c.kind);
    EXPECT_EQ(reading["stable"], row.c.stable);
    EXPECT_EQ(reading["status"], "ok");
    EXPECT_EQ(row.hub->Wait(), 0);
    EXPECT_EQ(row.hub->OutputLine(0ms), std::nullopt) << "one reading only";
    const std::string report = row.hub->ErrorOutput();
    EXPECT_NE(report.find(row.port + ": streaming"), std::string::npos) << report;
    if (*row.c.style) {
      EXPECT_NE(report.find(row.port + ": frames are style " + row.c.style + " (3 frames in a row"),
                std::string::npos)
          << report;
    }
  }
}
