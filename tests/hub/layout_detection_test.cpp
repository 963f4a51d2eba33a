// The shipped layouts end to end: the simulator sends a layout's sample on a
// pseudo-terminal, and indicator-hub finds the layout by itself, or is told it, or asks the
// device for each frame, and reads the weight the sample carries.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "hub_process.h"
#include "private_ports_directory.h"
#include "scale/decoder.h"
#include "scale/known_layouts.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The rows run at once; a hub that has not read its layout by then never will.
constexpr auto kPatience = 20s;

// What the layout's own decoder makes of its sample: the reading the hub must print.
scale::Decoded SampleReading(const scale::Layout& layout) {
  std::string frame = layout.sample;
  // Text lines reach the decoder without their line end.
  if (layout.framing.IsLine()) frame.resize(frame.size() - layout.framing.end.size());
  const auto decoded = scale::MakeDecoder(layout.name)->Decode(frame);
  if (!decoded) throw std::logic_error(layout.name + ": its own sample does not decode");
  return *decoded;
}

// Whether a reading as the hub prints it (JSON) says what Expected says.
bool Says(const nlohmann::json& reading, const scale::Decoded& expected) {
  return reading.value("text", "") == expected.text && reading.value("unit", "") == expected.unit &&
         reading.value("kind", "") == scale::ToString(expected.kind) &&
         reading.value("status", "") == scale::ToString(expected.status) &&
         (!expected.stable || reading.value("stable", !*expected.stable) == *expected.stable);
}

// The style the hub's report says it chose for Scale ("COM5: frames are style X ..."); empty
// when it says none.
std::string ChosenStyle(const std::string& report, const std::string& scale) {
  const std::string said = scale + ": frames are style ";
  const auto at = report.find(said);
  if (at == std::string::npos) return "";
  const auto from = at + said.size();
  return report.substr(from, report.find_first_of(" \n", from) - from);
}

// Bytes as the simulator's escapes (\xHH) and as a TOML string's (\u00HH).
std::string SimEscaped(const std::string& bytes) {
  std::string text;
  char escape[8];
  for (const unsigned char byte : bytes) {
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    text += escape;
  }
  return text;
}

std::string TomlString(const std::string& bytes) {
  std::string text = "\"";
  char escape[8];
  for (const unsigned char byte : bytes) {
    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
    text +=
        byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' ? std::string(1, byte) : escape;
  }
  return text + "\"";
}

// One simulator on COM<com> sending Layout's sample, Options added.
std::unique_ptr<SimProcess> Simulate(int com, const std::string& layout,
                                     std::vector<std::string> options) {
  options.insert(options.begin(), {"--ports-dir", PrivatePortsDirectory(), "--com",
                                   std::to_string(com), "--layout", layout});
  return std::make_unique<SimProcess>(options);
}

TEST(ShippedLayouts, EachIsFoundByAutoDetectionAndReadThroughTheHub) {
  struct Row {
    const scale::Layout* layout = nullptr;
    scale::Decoded expected;
    std::string port;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<HubProcess> hub;
    std::string last;    // the last reading it printed
    bool read = false;   // it printed the reading expected
    std::string report;  // its standard error
    bool done = false;
  };
  std::vector<Row> rows;
  int com = 100;
  for (const scale::Layout& layout : scale::KnownLayouts()) {
    Row row;
    row.layout = &layout;
    row.expected = SampleReading(layout);
    row.port = "COM" + std::to_string(com);
    row.sim = Simulate(com++, layout.name, {"--rate", "50"});
    ASSERT_FALSE(row.sim->StartLine().empty()) << layout.name;
    row.hub = std::make_unique<HubProcess>(std::vector<std::string>{"read", row.port});
    rows.push_back(std::move(row));
  }
  ASSERT_GE(rows.size(), 25u);

  // The rows in turn, each taking what its hub has said, until every hub has chosen a style
  // and printed the reading expected.
  const auto deadline = Clock::now() + kPatience;
  for (std::size_t done = 0; done < rows.size() && Clock::now() < deadline;) {
    for (Row& row : rows) {
      if (row.done) continue;
      while (const auto line = row.hub->OutputLine(5ms)) {
        row.last = *line;
        row.read = row.read || Says(nlohmann::json::parse(*line), row.expected);
      }
      row.report = row.hub->ErrorOutput(row.port + ": frames are style ", 5ms);
      if (row.read && !ChosenStyle(row.report, row.port).empty()) {
        row.done = true;
        ++done;
        row.hub->Signal(SIGINT);
      }
    }
  }
  for (Row& row : rows) {
    SCOPED_TRACE(row.layout->name + " on " + row.port + ", frames " +
                 testing::PrintToString(row.layout->sample));
    EXPECT_EQ(ChosenStyle(row.report, row.port), row.layout->name) << row.report;
    EXPECT_TRUE(row.read) << "expected " << row.expected.text << " " << row.expected.unit
                          << "; the last reading: " << row.last;
    if (row.done) {
      // Its output is read to the end: a hub told to stop while the pipe to this test is
      // full (the test kept off the CPU meanwhile) finishes its write first.
      std::optional<int> code;
      for (const auto end = Clock::now() + 10s; !code && Clock::now() < end;) {
        while (row.hub->OutputLine(5ms)) {
        }
        code = row.hub->Wait(10ms);
      }
      EXPECT_EQ(code, 0);
    }
  }
}

// Named in the configuration, a layout framed its own way is read from the first frame; a
// device in demand mode answers the layout's request, which the hub sends, whether it finds
// the layout or is told it.
TEST(ShippedLayouts, NamedOrAskedForAreReadThroughTheHub) {
  struct Case {
    std::string layout;
    bool named;  // format = the layout; else auto
    bool asked;  // the device answers the layout's request, the hub sends it
  };
  const Case cases[] = {
      {"bcd-binary", true, false},
      {"soh-stx-bcc-eot", false, true},
      {"request-reply-lf-cr", true, true},
  };
  TempDir files;
  const std::string config = files.Path() + "/hub.toml";
  std::ofstream toml(config);
  std::vector<std::unique_ptr<SimProcess>> sims;
  int com = 130;
  for (const Case& c : cases) {
    const scale::Layout& layout = *scale::FindLayout(scale::KnownLayouts(), c.layout);
    ASSERT_EQ(c.asked, layout.request.has_value()) << c.layout;
    toml << "[scale." << c.layout << "]\nport = \"COM" << com << "\"\n";
    if (c.named) toml << "format = \"" << c.layout << "\"\n";
    if (c.asked) toml << "request = " << TomlString(*layout.request) << "\nrequest_ms = 100\n";
    sims.push_back(
        Simulate(com++, c.layout,
                 c.asked ? std::vector<std::string>{"--answer-to", SimEscaped(*layout.request)}
                         : std::vector<std::string>{"--rate", "50"}));
    ASSERT_FALSE(sims.back()->StartLine().empty()) << c.layout;
  }
  toml.close();
  HubProcess hub({"serve", "--config", config, "--listen", "127.0.0.1:0"});
  const unsigned short port = ServedPort(hub.ErrorOutput("serving"));
  ASSERT_NE(port, 0) << hub.ErrorOutput();

  const auto deadline = Clock::now() + kPatience;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const scale::Decoded expected =
        SampleReading(*scale::FindLayout(scale::KnownLayouts(), c.layout));
    nlohmann::json scale;
    do {
      scale = nlohmann::json::parse(Get(port, "/api/scales/" + c.layout).body);
      if (scale["style"] == c.layout && scale["reading"].is_object() &&
          Says(scale["reading"], expected))
        break;
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    EXPECT_EQ(scale["style"], c.layout) << scale.dump();
    EXPECT_TRUE(scale["reading"].is_object() && Says(scale["reading"], expected))
        << "expected " << expected.text << " " << expected.unit << ": " << scale.dump();
  }
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait(), 0);
}

}  // namespace
