// indicator-hub.exe as a user runs it on Windows, against pty-backed COM ports: what `read`
// prints for frames of several styles, what `ports` lists, and `serve` seen from a client on
// the loopback: the API and the WebSocket stream of a scale, the refusal of requests from
// elsewhere, and a device that goes away and comes back.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "hub_child.h"
#include "loopback_client.h"
#include "pty_indicator.h"
#include "shared_cases.h"
#include "read_every_style.h"
#include "under_wine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

TEST(HubRead, OncePrintsTheReadingOfEachFrameStyleAsJson) {
  ExpectReadOncePrintsEachStyle<PtyIndicator, HubChild>(1);
}

// The list as JSON. Under Wine it is empty, and the test says why it can go no further.
TEST(HubPorts, ListsThePtyBackedComPorts) {
  PtyIndicator first(2), second(9);
  HubChild hub({"ports", "--json"});
  std::string json_text;
  while (auto line = hub.OutputLine()) json_text += *line + '\n';
  EXPECT_EQ(hub.Wait(), 0);
  const auto ports = Json::parse(json_text);
  ASSERT_TRUE(ports.is_array()) << json_text;
  std::vector<std::string> names;
  for (const auto& port : ports) {
    for (const char* key : {"name", "description", "vid", "pid", "serial", "by_id"})
      EXPECT_TRUE(port.contains(key)) << key << " in " << port.dump();
    names.push_back(port.value("name", ""));
  }
  if (names.empty() && RunningUnderWine())
    GTEST_SKIP()
        << "Wine lists no serial port through SetupAPI: it makes no device of the Ports "
           "class, its COM ports being only \\Device\\SerialN names in "
           "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM (COM1 to COM33, whether or not anything "
           "is behind them). So the names, descriptions and USB vendor, product and serial "
           "numbers ports lists are seen on Windows only; here the command ran and printed "
           "an empty list.";
  for (const std::string& name : {first.PortName(), second.PortName()})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << json_text;
}

// The hub serving scale "a" on COM<com>, on a port of its choosing.
struct ServingHub {
  explicit ServingHub(int com)
      : hub({"serve", "--scale", "a=COM" + std::to_string(com), "--listen", "127.0.0.1:0"}),
        port(ServedPort(hub.ErrorOutput("serving"))) {}
  HubChild hub;
  const unsigned short port;
};

// Sends Frame every 50 ms or so, for ten seconds at most, until the stream brings a message
// that passes Wanted; nothing if none came. Messages on the way are kept in Seen. At most 200
// frames: less than a pseudo-terminal holds unread.
std::optional<Json> FeedUntil(PtyIndicator& device, const std::string& frame, StreamReader& stream,
                              const std::function<bool(const Json&)>& wanted,
                              std::vector<Json>& seen) {
  const auto deadline = Clock::now() + 10s;
  for (int sent = 0; sent < 200 && Clock::now() < deadline; ++sent) {
    device.Send(frame);
    const auto until = Clock::now() + 50ms;
    while (auto message = stream.Next(
               std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
      seen.push_back(Json::parse(*message));
      if (wanted(seen.back())) return seen.back();
    }
  }
  return std::nullopt;
}

// The next message that passes Wanted, within Limit.
std::optional<Json> NextWhere(StreamReader& stream, const std::function<bool(const Json&)>& wanted,
                              std::vector<Json>& seen, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (
      auto message = stream.Next(std::max(
          0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))) {
    seen.push_back(Json::parse(*message));
    if (wanted(seen.back())) return seen.back();
  }
  return std::nullopt;
}

std::function<bool(const Json&)> ReadingOf(const std::string& text) {
  return [text](const Json& message) {
    return message.value("type", "") == "reading" && message["reading"].value("text", "") == text;
  };
}

std::function<bool(const Json&)> State(const std::string& state) {
  return [state](const Json& message) {
    return message.value("type", "") == "state" && message.value("state", "") == state;
  };
}

std::string Dump(const std::vector<Json>& messages) {
  std::string text;
  for (const Json& message : messages) text += message.dump() + "\n";
  return text;
}

TEST(HubServe, AnswersWithTheScaleStreamsItsReadingsAndRefusesForeignRequests) {
  PtyIndicator device(1);
  ServingHub serving(1);
  ASSERT_NE(serving.port, 0) << serving.hub.ErrorOutput("", 0ms);

  StreamReader stream(serving.port, "/api/stream");
  ASSERT_TRUE(stream.Upgraded()) << stream.Answer().head;
  std::vector<Json> seen;
  const auto message = FeedUntil(device, "WN001.250kg\r\n", stream, ReadingOf("1.250"), seen);
  ASSERT_TRUE(message) << Dump(seen);
  EXPECT_EQ((*message)["scale"], "a");
  EXPECT_EQ((*message)["reading"]["unit"], "kg");
  EXPECT_EQ((*message)["reading"]["kind"], "net");
  EXPECT_EQ((*message)["reading"]["raw"], "WN001.250kg");

  const HttpAnswer answer = HttpGet(serving.port, "/api/scales");
  ASSERT_EQ(answer.status, 200) << answer.head;
  const Json scales = Json::parse(answer.body);
  ASSERT_EQ(scales.size(), 1u) << answer.body;
  EXPECT_EQ(scales[0]["name"], "a");
  EXPECT_EQ(scales[0]["port"], "COM1");
  EXPECT_EQ(scales[0]["state"], "streaming");
  EXPECT_EQ(scales[0]["reading"]["text"], "1.250");
  EXPECT_EQ(scales[0]["reading"]["unit"], "kg");

  // A page elsewhere gets nothing, whether it reaches the hub through a name rebound to this
  // machine or from its own origin; the same requests naming this machine are answered.
  const std::string here = "127.0.0.1:" + std::to_string(serving.port);
  const HttpAnswer rebound = HttpGet(serving.port, "/api/scales", "Host: scales.example.com\r\n");
  EXPECT_EQ(rebound.status, 421) << rebound.head;
  EXPECT_EQ(rebound.body.find("1.250"), std::string::npos) << rebound.body;
  EXPECT_EQ(HttpGet(serving.port, "/api/scales",
                    "Host: localhost:" + std::to_string(serving.port) + "\r\n")
                .status,
            200);
  StreamReader foreign(serving.port, "/api/stream", "Origin: http://scales.example.com\r\n");
  EXPECT_FALSE(foreign.Upgraded());
  EXPECT_EQ(foreign.Answer().status, 403) << foreign.Answer().head;
  StreamReader dashboard(serving.port, "/api/stream", "Origin: http://" + here + "\r\n");
  EXPECT_TRUE(dashboard.Upgraded()) << dashboard.Answer().head;
}

// The requests the Linux suite sends its served hub, each answered the same here.
TEST(HubServe, RefusesWhatItShouldNotAnswerAndStaysUp) {
  PtyIndicator dock(1), floor(2);
  const auto config = std::filesystem::temp_directory_path() /
                      ("hub-" + std::to_string(GetCurrentProcessId()) + ".toml");
  std::ofstream(config) << shared_cases::ServedConfig("COM1", "COM2");
  HubChild hub({"serve", "--config", config.string(), "--listen", "127.0.0.1:0"});
  const unsigned short port = ServedPort(hub.ErrorOutput("serving"));
  std::filesystem::remove(config);
  ASSERT_NE(port, 0) << hub.ErrorOutput("", 0ms);
  // All at once: each then waits half a second to see whether its connection ends.
  const std::vector<shared_cases::Refusal> cases = shared_cases::Refusals(port);
  std::vector<std::future<HttpAnswer>> answers;
  for (const shared_cases::Refusal& c : cases)
    answers.push_back(std::async(std::launch::async, Exchange, port, c.request));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const shared_cases::Refusal& c = cases[i];
    SCOPED_TRACE(c.what);
    const HttpAnswer answer = answers[i].get();
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_EQ(answer.closed, c.closes);
    if (c.status >= 400) {
      EXPECT_NE(answer.body.find("\"error\""), std::string::npos) << answer.body;
    }
  }
  EXPECT_EQ(dock.Receive(std::chrono::milliseconds(300)), "")
      << "a refused request reached the indicator";
  EXPECT_EQ(hub.Wait(0ms), std::nullopt) << "the hub stopped";
}

TEST(HubServe, ReportsTheDeviceLostThenStreamsAgainWhenItComesBack) {
  // Kept to the end once it has vanished: the relay takes a line's port name away when the
  // line is let go, and the name must stay with the device that comes back.
  PtyIndicator vanishing(1);
  ServingHub serving(1);
  ASSERT_NE(serving.port, 0) << serving.hub.ErrorOutput("", 0ms);
  StreamReader stream(serving.port, "/api/stream?scale=a");
  ASSERT_TRUE(stream.Upgraded()) << stream.Answer().head;
  std::vector<Json> seen;
  ASSERT_TRUE(FeedUntil(vanishing, "WN001.250kg\r\n", stream, ReadingOf("1.250"), seen))
      << Dump(seen);

  vanishing.HangUp();
  ASSERT_TRUE(NextWhere(stream, State("lost"), seen)) << Dump(seen);
  const Json lost = Json::parse(HttpGet(serving.port, "/api/scales/a").body);
  EXPECT_EQ(lost["state"], "lost") << lost.dump();
  EXPECT_EQ(lost["reading"]["text"], "1.250") << "the last reading is kept: " << lost.dump();

  PtyIndicator back(1);
  const std::size_t seen_before_return = seen.size();
  ASSERT_TRUE(FeedUntil(back, "WN002.500kg\r\n", stream, ReadingOf("2.500"), seen)) << Dump(seen);
  EXPECT_TRUE(std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(seen_before_return),
                          seen.end(), State("streaming")))
      << Dump(seen);
  const Json streaming = Json::parse(HttpGet(serving.port, "/api/scales/a").body);
  EXPECT_EQ(streaming["state"], "streaming") << streaming.dump();

  // The report on standard error says the same, in the same order.
  std::string report;
  for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    report = serving.hub.ErrorOutput("", 0ms);
    const auto lost_at = report.find("a: lost (");
    if (lost_at != std::string::npos && report.find("a: streaming", lost_at) != std::string::npos)
      break;
  }
  const auto lost_at = report.find("a: lost (");
  ASSERT_NE(lost_at, std::string::npos) << report;
  EXPECT_NE(report.find("a: streaming", lost_at), std::string::npos) << report;
}

}  // namespace
