// A hundred unplug-and-replug cycles of a streaming adapter, whether its name goes with it
// (an adapter pulled out) or stays, naming a device node that has vanished (a hang-up):
// every reading sent while the port was open arrives once and in order, the state goes lost
// then streaming each time, the hub is back within a second of the port's return, because
// the back-off starts over once the scale streams, and no descriptor or memory is left
// behind by the cycles.
#include <gtest/gtest.h>

#include <memory>

#include "process_usage.h"

#include "pty_indicator.h"
#include "recording_consumer.h"
#include "sanitizer_build.h"
#include "hub/scale_link.h"

namespace hub {
namespace {

class LinkRecorder : public ScaleLink::Listener {
 public:
  void OnReading(scale::Reading&& reading) override { texts.push_back(reading.text); }
  void OnState(LinkState state, const std::string&) override { states.push_back(state); }
  void OnRetryScheduled(std::chrono::milliseconds wait) override { waits.push_back(wait.count()); }
  std::vector<std::string> texts;
  std::vector<LinkState> states;
  std::vector<long> waits;
};

// The sanitizer's quarantine keeps freed memory.
constexpr bool kResidentMemoryTellsLeaks = !kUnderAddressSanitizer;

struct ReplugCase {
  const char* name;
  bool name_stays;  // the port's name is left pointing at the vanished device node
};

class Replug : public testing::TestWithParam<ReplugCase> {};

INSTANTIATE_TEST_SUITE_P(Ways, Replug,
                         testing::Values(ReplugCase{"AdapterPulledOut", false},
                                         ReplugCase{"DeviceNodeVanishes", true}),
                         [](const testing::TestParamInfo<ReplugCase>& test) {
                           return std::string(test.param.name);
                         });

TEST_P(Replug, AHundredCyclesLoseNothingSentWhileConnectedAndLeakNothing) {
  constexpr int kCycles = 100;
  constexpr int kWarmCycles = 10;  // allocations that last (buffers grown once) are made by then
  constexpr long kMostGrowthKb = 512;
  constexpr int kFramesPerCycle = 5;
  asio::io_context io;
  ScaleConfig config;
  config.name = "replugged";
  config.port = "COM31";
  config.decoding.format = "w";
  LinkRecorder recorder;
  ScaleLink link(io, config, recorder);
  auto device = std::make_unique<PtyIndicator>(31);
  link.Start();

  std::vector<std::string> sent;
  std::size_t waits_at_unplug = 0;
  int descriptors_when_warm = 0;
  long resident_when_warm = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    for (int frame = 0; frame < kFramesPerCycle; ++frame) {
      const int number = cycle * kFramesPerCycle + frame;
      char text[16];
      std::snprintf(text, sizeof text, "%03d.%03d", number / 1000, number % 1000);
      device->Send(std::string("WN") + text + "kg\r\n");
      sent.push_back(std::to_string(number / 1000) + "." + (text + 4));
    }
    ASSERT_TRUE(RunUntil(io, [&] { return recorder.texts.size() == sent.size(); }));
    ASSERT_EQ(link.State(), LinkState::streaming);
    // Back within a second: at most the first two waits of the back-off, 250 and 500 ms.
    if (cycle > 0) {
      const std::vector<long> waits(recorder.waits.begin() + waits_at_unplug, recorder.waits.end());
      EXPECT_TRUE(waits == std::vector<long>{250} || waits == (std::vector<long>{250, 500}))
          << waits.size();
    }
    waits_at_unplug = recorder.waits.size();
    if (GetParam().name_stays) device->HangUp();
    else device.reset();
    ASSERT_TRUE(RunUntil(io, [&] { return link.State() == LinkState::lost; }));
    device.reset();
    if (cycle == kWarmCycles) {
      descriptors_when_warm = OpenDescriptorCount();
      resident_when_warm = ResidentKb();
    }
    device = std::make_unique<PtyIndicator>(31);
  }
  device.reset();
  EXPECT_EQ(OpenDescriptorCount(), descriptors_when_warm);
  if (kResidentMemoryTellsLeaks) {
    EXPECT_LE(ResidentKb() - resident_when_warm, kMostGrowthKb);
  }
  link.Stop();
  EXPECT_EQ(recorder.texts, sent);
  EXPECT_EQ(std::count(recorder.states.begin(), recorder.states.end(), LinkState::lost), kCycles);
  EXPECT_EQ(std::count(recorder.states.begin(), recorder.states.end(), LinkState::streaming),
            kCycles);
}

}  // namespace
}  // namespace hub
