// indicator-hub learn against the simulator playing layouts the library does not ship: the
// answers come from a pipe the test writes a line to once the simulator has moved to the
// step the wizard asks for, so each step's frames are the step's whatever the schedule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <tuple>

#include "hub_process.h"
#include "private_ports_directory.h"
#include "scale/decoder.h"
#include "scale/layout_frame_writer.h"
#include "scale/layout_parser.h"
#include "sim_process.h"
#include "tests/scale/unshipped_layouts.h"

namespace {

struct Case {
  const char* toml;  // [format.device]
  const char* load_answer;
  bool negative;  // the negative step is read, not skipped
  bool stability;
};

const Case kCases[] = {
    {unshipped_layouts::kStxFixedLengthStatusLetter, "go", true, true},
    {unshipped_layouts::kCrLfMarkerColumn, "go", true, true},
    {unshipped_layouts::kCrNoStatusImpliedPoint, "go 2.5", false, false},
};

TEST(HubLearn, WritesALayoutThatReadsTheSimulatedDevicesFrames) {
  int com = 71;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.toml);
    TempDir files;
    const std::string layout_file = files.Path() + "/device.toml";
    std::ofstream(layout_file) << c.toml;
    const scale::Layout device = scale::ParseLayouts(c.toml, "device").front();
    const std::string answers = files.Path() + "/answers";
    ASSERT_EQ(mkfifo(answers.c_str(), 0600), 0);

    const std::string port = "COM" + std::to_string(com);
    SimProcess sim({"--ports-dir", PrivatePortsDirectory(), "--com", std::to_string(com++),
                    "--layout-file", layout_file, "--layout", "device", "--script",
                    "empty,moving,still,negative", "--rate", "50"});
    ASSERT_FALSE(sim.StartLine().empty());
    HubProcess hub({"learn", port, "--answers", answers, "--frames", "8", "--seconds", "60",
                    "--name", "learnt"});
    const int to_hub = open(answers.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(to_hub, 0);
    const std::tuple<const char*, const char*, const char*> steps[] = {
        {"Step 1 of 4", nullptr, "go"},
        {"Step 2 of 4", "moving", "go"},
        {"Step 3 of 4", "still", c.load_answer},
        {"Step 4 of 4", c.negative ? "negative" : nullptr, c.negative ? "go" : "skip"}};
    for (const auto& [asked, sim_step, answer] : steps) {
      ASSERT_NE(hub.ErrorOutput(asked, std::chrono::seconds(60)).find(asked), std::string::npos);
      if (sim_step) {
        sim.Signal(SIGUSR1);
        EXPECT_EQ(sim.OutputLine(), port + " step " + sim_step);
      }
      const std::string line = std::string(answer) + "\n";
      ASSERT_EQ(write(to_hub, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    close(to_hub);
    ASSERT_EQ(hub.Wait(std::chrono::seconds(60)), 0) << hub.ErrorOutput();
    std::string table;
    while (const auto line = hub.OutputLine(std::chrono::seconds(1))) table += *line + "\n";
    const std::string said = hub.ErrorOutput();

    // The table reads the device's frames right.
    const scale::Layout learnt = scale::ParseLayouts(table, "table").front();
    const auto decoder = scale::MakeDecoder("learnt", scale::Layouts{learnt});
    scale::Sample sample = scale::LayoutSample(device);
    const double load = sample.value;
    for (const auto& [value, stable, kind] :
         {std::tuple{load, true, scale::Kind::gross}, std::tuple{-load, true, scale::Kind::net},
          std::tuple{load / 2, false, scale::Kind::gross}}) {
      SCOPED_TRACE(value);
      sample.value = value;
      sample.stable = stable;
      sample.kind = kind;
      std::string frame = scale::WriteLayoutFrame(device, sample);
      if (learnt.framing.IsLine()) frame.resize(frame.size() - learnt.framing.end.size());
      const std::optional<scale::Decoded> decoded = decoder->Decode(frame);
      ASSERT_TRUE(decoded && decoded->value) << table << said;
      EXPECT_DOUBLE_EQ(*decoded->value, value) << table;
      EXPECT_EQ(decoded->unit, sample.unit) << table;
      if (c.stability) {
        EXPECT_EQ(decoded->stable, stable) << table;
      }
    }
    EXPECT_EQ(
        said.find(
            "stability cannot be learnt from these frames; the hub will use the settle rule") !=
            std::string::npos,
        !c.stability)
        << said;
    // Stopped, not killed: it removes its link, and the test runs again.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.ExitCode(std::chrono::seconds(10)), 0);
  }
}

TEST(HubLearn, RefusesAnswersThatDoNotFitTheStep) {
  TempDir files;
  const std::string answers = files.Path() + "/answers";
  std::ofstream(answers) << "# the empty scale cannot be skipped\nskip\n";
  SimProcess sim(
      {"--ports-dir", PrivatePortsDirectory(), "--com", "75", "--layout", "stx-etx-status-letter"});
  ASSERT_FALSE(sim.StartLine().empty());
  const HubRun run = RunHub({"learn", "COM75", "--answers", answers});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(
      run.err.find("indicator-hub: --answers: step 1 (empty): 'skip': this step cannot be skipped"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.ExitCode(std::chrono::seconds(10)), 0);
}

}  // namespace
