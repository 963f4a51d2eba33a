// A scale's link on real pseudo-terminals: readings in order, unplugging and replugging,
// silence, a port held by another program, the back-off between attempts, and commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "private_ports_directory.h"
#include "pty_indicator.h"
#include "recording_consumer.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

class ScaleLinkTest : public ::testing::Test {
 protected:
  ScaleLinkTest() { PrivatePortsDirectory(); }
  ~ScaleLinkTest() override { hub_.Stop(); }

  ScaleChannel& AddScale(const std::string& port, const std::string& format = "w",
                         std::chrono::milliseconds silence = 3s) {
    ScaleConfig config;
    config.name = "s" + std::to_string(hub_.Scales().size() + 1);
    config.port = port;
    config.decoding.format = format;
    config.silence = silence;
    return hub_.Add(config);
  }
  bool StateIs(const ScaleChannel& scale, LinkState state) {
    return RunUntil(io_, [&] { return scale.State() == state; });
  }
  bool ReadingsReach(std::size_t count) {
    return RunUntil(io_, [&] { return record_.readings.size() >= count; });
  }

  asio::io_context io_;
  Hub hub_{io_};
  RecordingConsumer record_;
};

TEST_F(ScaleLinkTest, TurnsTheBytesOfTheLineIntoReadingsInOrder) {
  PtyIndicator device(11);
  hub_.Subscribe(record_);
  auto& scale = AddScale(device.PortName());
  hub_.Start();
  ASSERT_TRUE(RunUntil(io_, [&] { return !record_.states.empty(); }));
  device.Send("WN001.250kg\r\nWG-00.550k");
  ASSERT_TRUE(ReadingsReach(1));
  device.Send("g\r\n");
  ASSERT_TRUE(ReadingsReach(2));
  EXPECT_EQ(record_.states, (std::vector<std::string>{"connecting", "streaming"}));
  EXPECT_EQ(record_.readings[0].scale, "s1");
  EXPECT_EQ(record_.readings[0].text, "1.250");
  EXPECT_EQ(record_.readings[0].kind, scale::Kind::net);
  EXPECT_EQ(record_.readings[1].text, "-0.550");
  EXPECT_EQ(record_.readings[1].raw, "WG-00.550kg");
  EXPECT_LE(record_.readings[0].time_us, record_.readings[1].time_us);
  EXPECT_EQ(scale.Latest()->raw, "WG-00.550kg");
  EXPECT_EQ(scale.Counters().readings, 2u);
}

TEST_F(ScaleLinkTest, AnUnpluggedPortIsLostThenStreamsAgainWhenItComesBack) {
  auto device = std::make_unique<PtyIndicator>(12);
  hub_.Subscribe(record_);
  auto& scale = AddScale(device->PortName());
  hub_.Start();
  device->Send("WN001.000kg\r\n");
  ASSERT_TRUE(ReadingsReach(1));
  for (int round = 2; round <= 4; ++round) {
    device.reset();  // the adapter is pulled: its node and link go
    ASSERT_TRUE(StateIs(scale, LinkState::lost));
    // It comes back under the same name and sends at once; the hub finds it by itself.
    device = std::make_unique<PtyIndicator>(12);
    device->Send("WN00" + std::to_string(round) + ".000kg\r\n");
    ASSERT_TRUE(ReadingsReach(round));
    EXPECT_EQ(scale.State(), LinkState::streaming);
    EXPECT_EQ(record_.readings.back().text, std::to_string(round) + ".000");
  }
  EXPECT_EQ(scale.Counters().reconnects, 3u);
  const std::vector<std::string> cycle = {"connecting", "streaming", "lost", "streaming",
                                          "lost",       "streaming", "lost", "streaming"};
  EXPECT_EQ(record_.states, cycle);
}

TEST_F(ScaleLinkTest, ASilentPortIsClosedAndOpenedAgainUntilItSpeaks) {
  PtyIndicator device(13);
  hub_.Subscribe(record_);
  auto& scale = AddScale(device.PortName(), "w", 200ms);
  hub_.Start();
  device.Send("WN001.000kg\r\n");
  ASSERT_TRUE(ReadingsReach(1));
  // On a crowded machine the first bytes may take longer than the silence to come through
  // the terminal, and the port is rightly found silent before them: what follows is the same.
  const std::vector<std::string> before(record_.states.begin(), record_.states.end() - 1);
  EXPECT_TRUE(before == std::vector<std::string>{"connecting"} ||
              before == (std::vector<std::string>{"connecting", "silent"}))
      << testing::PrintToString(record_.states);
  ASSERT_TRUE(StateIs(scale, LinkState::silent));
  EXPECT_EQ(scale.Reason(), "no data for 200 ms");
  device.Send("WN002.000kg\r\n");
  ASSERT_TRUE(ReadingsReach(2));
  EXPECT_EQ(scale.State(), LinkState::streaming);
  EXPECT_EQ(std::vector<std::string>(record_.states.end() - 3, record_.states.end()),
            (std::vector<std::string>{"streaming", "silent", "streaming"}));
}

// A balance in demand mode: asked, it answers with one frame; unanswered, it is silent but
// its port stays open and it is asked again, one request at a time.
TEST_F(ScaleLinkTest, ADeviceThatAnswersOnlyWhenAskedIsAskedOnAndOn) {
  PtyIndicator balance(18);
  hub_.Subscribe(record_);
  ScaleConfig config;
  config.name = "asked";
  config.port = balance.PortName();
  config.decoding.format = "sics";
  config.request = "SI\r\n";
  config.request_every = 50ms;
  config.reply_within = 300ms;
  auto& scale = hub_.Add(config);
  hub_.Start();
  std::string asked;
  for (int answered = 0; answered < 3;) {
    ASSERT_TRUE(RunUntil(
        io_, [&] { return (asked += balance.Receive()).find("SI\r\n") != std::string::npos; }));
    asked.erase(0, asked.find("SI\r\n") + 4);
    balance.Send("S S     10" + std::to_string(answered++) + ".00 g\r\n");
    ASSERT_TRUE(ReadingsReach(static_cast<std::size_t>(answered)));
  }
  EXPECT_EQ(record_.readings[2].text, "102.00");
  EXPECT_EQ(scale.State(), LinkState::streaming);

  // Unanswered: silent once the reply is late, and only then asked again, on the same port.
  asked.clear();
  ASSERT_TRUE(StateIs(scale, LinkState::silent));
  EXPECT_EQ(scale.Reason(), "no reply within 300 ms");
  asked += balance.Receive();
  EXPECT_LE(asked.size(), 8u) << "one request before the reply was due, one after";
  ASSERT_TRUE(RunUntil(io_, [&] { return (asked += balance.Receive()).size() >= 8; }));
  balance.Send("S S     200.00 g\r\n");
  ASSERT_TRUE(ReadingsReach(4));
  EXPECT_TRUE(StateIs(scale, LinkState::streaming));
  EXPECT_EQ(record_.states,
            (std::vector<std::string>{"connecting", "streaming", "silent", "streaming"}));
}

// A device that sends only when its print key is pressed: silence is normal.
TEST_F(ScaleLinkTest, WithNoSilenceLimitAnOpenPortIsConnected) {
  PtyIndicator printer(19);
  hub_.Subscribe(record_);
  auto& scale = AddScale(printer.PortName(), "w", 0ms);
  hub_.Start();
  ASSERT_TRUE(StateIs(scale, LinkState::streaming));
  RunUntil(
      io_, [] { return false; }, 500ms);
  printer.Send("WN001.000kg\r\n");
  ASSERT_TRUE(ReadingsReach(1));
  EXPECT_EQ(record_.states, (std::vector<std::string>{"connecting", "streaming"}));
}

TEST_F(ScaleLinkTest, APortHeldByAnotherProgramIsLostUntilItIsFreed) {
  PtyIndicator device(14);
  const std::string path = PrivatePortsDirectory() + "/com14";
  const int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  hub_.Subscribe(record_);
  auto& scale = AddScale(device.PortName());
  hub_.Start();
  ASSERT_TRUE(StateIs(scale, LinkState::lost));
  EXPECT_NE(scale.Reason().find("Device or resource busy"), std::string::npos) << scale.Reason();
  ::close(holder);
  device.Send("WN001.000kg\r\n");
  ASSERT_TRUE(ReadingsReach(1));
  EXPECT_EQ(scale.State(), LinkState::streaming);
}

TEST_F(ScaleLinkTest, OneScaleInTroubleDoesNotHoldUpAnother) {
  PtyIndicator device(15);
  hub_.Subscribe(record_);
  auto& missing = AddScale("/nonexistent/ttyUSB7");
  auto& working = AddScale(device.PortName());
  hub_.Start();
  for (int i = 1; i <= 20; ++i) device.Send("WN00" + std::to_string(i % 10) + ".000kg\r\n");
  ASSERT_TRUE(ReadingsReach(20));
  EXPECT_EQ(missing.State(), LinkState::lost);
  EXPECT_NE(missing.Reason().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(working.Counters().readings, 20u);
}

// The waits between attempts, as the link schedules them.
class RetryRecorder : public ScaleLink::Listener {
 public:
  void OnReading(scale::Reading&&) override {}
  void OnState(LinkState, const std::string&) override {}
  void OnRetryScheduled(std::chrono::milliseconds wait) override { waits.push_back(wait.count()); }
  std::vector<long> waits;
};

TEST(ScaleLinkBackoff, WaitsLongerAfterEachFailedAttempt) {
  asio::io_context io;
  ScaleConfig config;
  config.name = "missing";
  config.port = "/nonexistent/ttyUSB7";
  RetryRecorder recorder;
  ScaleLink link(io, config, recorder);
  link.Start();
  ASSERT_TRUE(RunUntil(io, [&] { return recorder.waits.size() >= 3; }));
  link.Stop();
  EXPECT_EQ(recorder.waits, (std::vector<long>{250, 500, 1000}));
}

TEST(Backoff, DoublesFrom250MsUpTo5SAndStartsOverWhenReset) {
  Backoff backoff;
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(backoff.Next().count());
  EXPECT_EQ(waits, (std::vector<long>{250, 500, 1000, 2000, 4000, 5000, 5000, 5000}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next().count(), 250);
}

TEST_F(ScaleLinkTest, SendsTheStylesCommandsOrTheConfiguredOnes) {
  PtyIndicator balance(16), indicator(17);
  auto& sics = AddScale(balance.PortName(), "sics");
  ScaleConfig configured;
  configured.name = "configured";
  configured.port = indicator.PortName();
  configured.decoding.format = "w";
  configured.tare = "TARE\r";
  auto& w = hub_.Add(configured);
  auto& plain = AddScale("/nonexistent/ttyUSB7", "w");
  auto& sics_away = AddScale("/nonexistent/ttyUSB8", "sics");
  hub_.Start();
  ASSERT_TRUE(RunUntil(io_, [&] { return sics.Send(Command::tare) == CommandResult::sent; }));
  EXPECT_EQ(sics.Send(Command::zero), CommandResult::sent);
  EXPECT_EQ(w.Send(Command::tare), CommandResult::sent);
  EXPECT_EQ(w.Send(Command::zero), CommandResult::unsupported);
  EXPECT_EQ(plain.Send(Command::tare), CommandResult::unsupported);
  EXPECT_EQ(sics_away.Send(Command::tare), CommandResult::not_connected);
  std::string to_balance, to_indicator;
  ASSERT_TRUE(RunUntil(io_, [&] {
    to_balance += balance.Receive();
    to_indicator += indicator.Receive();
    return to_balance.size() >= 6 && to_indicator.size() >= 5;
  }));
  EXPECT_EQ(to_balance, "T\r\nZ\r\n");
  EXPECT_EQ(to_indicator, "TARE\r");

  // While the line has not taken them (the loop does not turn here), commands wait, a
  // bounded number; once taken, the line accepts more.
  std::size_t sent = 0;
  while (w.Send(Command::tare) == CommandResult::sent) ++sent;
  EXPECT_EQ(sent, kCommandsWaiting);
  EXPECT_EQ(w.Send(Command::tare), CommandResult::busy);
  to_indicator.clear();
  ASSERT_TRUE(RunUntil(io_, [&] {
    to_indicator += indicator.Receive();
    return to_indicator.size() >= 5 * kCommandsWaiting;
  }));
  EXPECT_EQ(w.Send(Command::tare), CommandResult::sent);
}

}  // namespace
}  // namespace hub
