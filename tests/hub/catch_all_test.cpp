// The catch-all style number through the hub, as users meet it: frames no layout describes
// found by auto-detection on pseudo-terminals and read right, sign, unit and the frame's own
// word on stability; what it inferred marked in every reading; the notice, said once; a
// capture that requires the frame's own word of stability refusing the settle rule's; and
// the probe pointing to learn.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "hub_process.h"
#include "private_ports_directory.h"
#include "pty_indicator.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The frames the catch-all used to read wrongly and confidently, each sent over and over by
// a device of its own to a hub that finds the style by itself.
TEST(CatchAll, FramesNoLayoutDescribesAreFoundAndReadRight) {
  struct Case {
    const char* what;
    std::string frame;
    // The reading expected once the style is found.
    std::string text, unit, kind;
    bool stable;
    json inferred;
  };
  const Case cases[] = {
      {"a balance's print line: moving, then the sign apart from the digits", "? -   12.345 kg\r\n",
       "-12.345", "kg", "unknown", false, json::array({"unit"})},
      {"a continuous string: sign, weight, K, N, M while moving", "\x02-  12.345KNM\r", "-12.345",
       "kg", "net", false, json::array({"unit"})},
      // Its status letter blank: the frame says nothing the catch-all can be sure of, and
      // the settle rule finds the weight stable.
      {"a continuous string: L, G, the status letter blank", "\x02   12.345LG \r", "12.345", "lb",
       "gross", true, json::array({"unit", "stable"})},
      {"weight, unit and a question mark while unstable", "12.345 kg ?\r\n", "12.345", "kg",
       "unknown", false, json::array({"unit"})},
  };
  struct Row {
    const Case* c = nullptr;
    std::string port;
    std::unique_ptr<PtyIndicator> device;
    std::unique_ptr<HubProcess> hub;
    json reading;  // the first decoded reading that says what is expected
    std::string last;
  };
  std::vector<Row> rows;
  int com = 70;
  for (const Case& c : cases) {
    Row row;
    row.c = &c;
    row.device = std::make_unique<PtyIndicator>(com);
    row.port = "COM" + std::to_string(com++);
    row.hub = std::make_unique<HubProcess>(std::vector<std::string>{"read", row.port});
    rows.push_back(std::move(row));
  }

  // Each device sends its frame every 50 ms until its hub has printed the reading expected.
  for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
    bool waiting = false;
    for (Row& row : rows) {
      while (row.reading.is_null()) {
        const auto line = row.hub->OutputLine(0ms);
        if (!line) break;
        row.last = *line;
        const json reading = json::parse(*line);
        if (reading["status"] == "ok" && reading["stable"] == row.c->stable) row.reading = reading;
      }
      if (!row.reading.is_null()) continue;
      waiting = true;
      row.device->Send(row.c->frame);
    }
    if (!waiting) break;
    std::this_thread::sleep_for(50ms);
  }

  for (Row& row : rows) {
    const Case& c = *row.c;
    SCOPED_TRACE(std::string(c.what) + " on " + row.port);
    ASSERT_FALSE(row.reading.is_null()) << "the last reading: " << row.last << "\n"
                                        << row.hub->ErrorOutput("", 0ms);
    EXPECT_EQ(row.reading["text"], c.text);
    EXPECT_EQ(row.reading["unit"], c.unit);
    EXPECT_EQ(row.reading["kind"], c.kind);
    EXPECT_EQ(row.reading["stable"], c.stable);
    EXPECT_EQ(row.reading["inferred"], c.inferred);
    // A line without its end; a frame that starts with STX whole, its CR included.
    EXPECT_EQ(row.reading["raw"],
              c.frame[0] == '\x02' ? c.frame : c.frame.substr(0, c.frame.find('\r')));
    row.hub->Signal(SIGINT);
    while (row.hub->OutputLine(0ms)) {
    }
    EXPECT_EQ(row.hub->Wait(), 0);
    // No layout took these frames: the catch-all did, and the hub said so once, with where
    // to describe them.
    const std::string report = row.hub->ErrorOutput();
    EXPECT_NE(report.find(row.port + ": frames are style number (3 frames in a row"),
              std::string::npos)
        << report;
    EXPECT_EQ(Count(report, "no layout matched"), 1u) << report;
    EXPECT_NE(report.find(row.port + ": no layout matched its frames: "), std::string::npos)
        << report;
    EXPECT_NE(report.find("[format.NAME]"), std::string::npos) << report;
    EXPECT_NE(report.find("indicator-hub learn " + row.port + "\n"), std::string::npos) << report;
  }
}

// A served hub of two scales whose frames carry no stability marker, read by the catch-all:
// "strict" requires the frame's own word of stability, "lenient" does not.
class CatchAllCaptures : public ::testing::Test {
 protected:
  void SetUp() override {
    strict_ = std::make_unique<PtyIndicator>(81);
    lenient_ = std::make_unique<PtyIndicator>(82);
    config_ = PrivatePortsDirectory() + "/hub-" + std::to_string(getpid()) + ".toml";
    std::ofstream(config_) << "[scale.strict]\nport = \"COM81\"\nsettle_ms = 100\n"
                              "require_frame_stability = true\n"
                              "[scale.lenient]\nport = \"COM82\"\nsettle_ms = 100\n";
    hub_ = std::make_unique<HubProcess>(
        std::vector<std::string>{"serve", "--config", config_, "--listen", "127.0.0.1:0"});
    const std::string err = hub_->ErrorOutput("/\n");
    port_ = ServedPort(err);
    ASSERT_NE(port_, 0) << err;
    // Auto-detection settles on the catch-all after three frames in a row.
    for (int i = 0; i < 500 && !(Style("strict") == "number" && Style("lenient") == "number");
         ++i) {
      strict_->Send("  12.345 kg\r\n");
      lenient_->Send("  12.345 kg\r\n");
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(Style("strict"), "number");
    ASSERT_EQ(Style("lenient"), "number");
  }
  void TearDown() override { std::filesystem::remove(config_); }

  json Scale(const std::string& name) {
    return json::parse(Get(port_, "/api/scales/" + name).body);
  }
  std::string Style(const std::string& name) { return Scale(name)["style"].get<std::string>(); }

  // Asks for a capture of Name while Device sends Frame every 20 ms, until it is answered.
  HttpReply Capture(const std::string& name, const std::string& timeout, PtyIndicator& device,
                    const std::string& frame) {
    HttpReply reply;
    std::atomic<bool> answered = false;
    std::thread capture([&] {
      reply = Get(port_, "/api/scales/" + name + "/stable?timeout=" + timeout);
      answered = true;
    });
    for (const auto deadline = Clock::now() + 15s; !answered && Clock::now() < deadline;) {
      device.Send(frame);
      std::this_thread::sleep_for(20ms);
    }
    capture.join();
    return reply;
  }

  std::unique_ptr<PtyIndicator> strict_, lenient_;
  std::string config_;
  std::unique_ptr<HubProcess> hub_;
  unsigned short port_ = 0;
};

TEST_F(CatchAllCaptures, TheScaleSaysNoLayoutMatchedAndWhetherItRequiresTheFramesWord) {
  const json scales = json::parse(Get(port_, "/api/scales").body);
  ASSERT_EQ(scales.size(), 2u);
  for (const json& scale : scales) {
    SCOPED_TRACE(scale.dump());
    const std::string notice = scale["notice"];
    EXPECT_EQ(notice.rfind("no layout matched its frames: ", 0), 0u);
    EXPECT_NE(notice.find("[format.NAME]"), std::string::npos);
    EXPECT_NE(notice.find("indicator-hub learn " + scale["port"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(scale["require_frame_stability"], scale["name"] == "strict");
  }
  // Said once on standard error too, for each.
  const std::string report = hub_->ErrorOutput("lenient: no layout matched");
  EXPECT_EQ(Count(report, "strict: no layout matched its frames: "), 1u) << report;
  EXPECT_EQ(Count(report, "lenient: no layout matched its frames: "), 1u) << report;
}

TEST_F(CatchAllCaptures, ACaptureTakesTheSettleRulesWordOnlyWhereTheScaleAllowsIt) {
  // Stable by the settle rule: the lenient scale's capture takes it, and says so.
  const HttpReply lenient = Capture("lenient", "10", *lenient_, "  12.345 kg\r\n");
  ASSERT_EQ(lenient.status, 200) << lenient.body;
  const json taken = json::parse(lenient.body);
  EXPECT_EQ(taken["text"], "12.345");
  EXPECT_EQ(taken["stable"], true);
  EXPECT_EQ(taken["inferred"], json::array({"unit", "stable"}));

  // The strict scale's weight is as still, and stable by the settle rule in what it shows...
  const auto started = Clock::now();
  const HttpReply refused = Capture("strict", "1", *strict_, "  12.345 kg\r\n");
  EXPECT_EQ(refused.status, 504) << refused.body;
  EXPECT_EQ(json::parse(refused.body),
            (json{{"error", "no stable reading from 'strict' in time"}}));
  EXPECT_GE(Clock::now() - started, 1s);
  const json shown = Scale("strict")["reading"];
  EXPECT_EQ(shown["stable"], true);
  EXPECT_EQ(shown["inferred"], json::array({"unit", "stable"}));

  // ...but its capture takes only the frame's own word.
  const HttpReply said = Capture("strict", "10", *strict_, "ST   12.345 kg\r\n");
  ASSERT_EQ(said.status, 200) << said.body;
  const json captured = json::parse(said.body);
  EXPECT_EQ(captured["raw"], "ST   12.345 kg");
  EXPECT_EQ(captured["stable"], true);
  EXPECT_EQ(captured["inferred"], json::array({"unit"}));
}

// read --stable takes the settle rule's word, unless told to require the frame's.
TEST(CatchAll, ReadStableRequiringTheFramesWordWaitsForIt) {
  PtyIndicator device(83);
  HubProcess strict({"read", device.PortName(), "--format", "number", "--stable", "--once",
                     "--require-frame-stability"});
  std::optional<std::string> line;
  for (int sent = 0; sent < 40 && !line;
       ++sent) {  // two seconds: the settle rule's 0.5 s four times
    device.Send("  1.250 kg\r\n");
    line = strict.OutputLine(50ms);
  }
  EXPECT_EQ(line, std::nullopt) << "stable by the settle rule taken";
  for (int sent = 0; sent < 100 && !line; ++sent) {
    device.Send("ST   1.250 kg\r\n");
    line = strict.OutputLine(50ms);
  }
  ASSERT_TRUE(line);
  const json reading = json::parse(*line);
  EXPECT_EQ(reading["raw"], "ST   1.250 kg");
  EXPECT_EQ(reading["inferred"], json::array({"unit"}));
  EXPECT_EQ(strict.Wait(), 0);
}

// A device whose frames only the catch-all reads: the probe shows its reading marked as
// inferred, and points to learn with the line it found.
TEST(CatchAll, ProbeOfFramesOnlyTheCatchAllReadsPointsToLearn) {
  SimProcess sim({"--ports-dir", PrivatePortsDirectory(), "--com", "84", "--style", "number",
                  "--line", "9600:8N2", "--rate", "20"});
  ASSERT_FALSE(sim.StartLine().empty());
  const HubRun run = RunHub({"probe", "COM84", "--listen-ms", "300", "--speeds", "9600"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto first = run.out.find('\n') + 1;
  const std::string best = run.out.substr(first, run.out.find('\n', first) - first);
  EXPECT_EQ(best.rfind("  9600:8N2   number ", 0), 0u) << run.out;
  EXPECT_NE(best.find(" kg  unstable  (inferred: unit, stable)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n\nNo layout matched: only the catch-all style number reads these "
                         "frames, and it marks what it infers (\"inferred\"). Describe them with\n"
                         "  indicator-hub learn COM84 --line 9600:8N2\n\n[scale.com84]\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("format = \"number\"\n")) << run.out;
}

}  // namespace
