// indicator-hub learn: a wizard that has a person put an unknown device through a few steps
// (empty, a load moving, the load still, a negative weight), reads its frames at each, and
// writes the [format.NAME] table that describes them, or says what it could not work out.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hub/cli/commands.h"
#include "hub/cli/port_argument.h"
#include "hub/serial/line_settings.h"
#include "hub/serial/port_address.h"
#include "hub/reading_format.h"
#include "hub/serial/serial_port.h"
#include "scale/shown_bytes.h"
#include "scale/decoder.h"
#include "scale/framing_learner.h"
#include "scale/layout_learner.h"

namespace hub {
namespace {

using Clock = std::chrono::steady_clock;

struct Step {
  scale::LearnStep step;
  const char* name;
  const char* ask;
  bool may_skip;
  bool asks_load;
};

constexpr Step kSteps[] = {
    {scale::LearnStep::empty, "empty", "take everything off the scale and let it settle", false,
     false},
    {scale::LearnStep::moving, "moving",
     "put a load on and keep it moving (rock it, press on it) while its frames are read", true,
     false},
    {scale::LearnStep::still, "still",
     "let the load rest still; you may give its weight (as 2.5), which tells the decimals of "
     "a weight sent without its point",
     false, true},
    {scale::LearnStep::negative, "negative",
     "tare with the load on, then take it off, for a negative weight (skip if the indicator "
     "cannot)",
     true, false},
};

struct Answer {
  bool skip = false;
  std::optional<double> load;
};

// One answer: "go" or nothing to read the step, "skip" (or "s") to leave it out, and at the
// load step the load's weight, alone or after "go". Nothing when the line is none of these.
std::optional<Answer> ParseAnswer(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
  Answer answer;
  if (line == "skip" || line == "s") {
    answer.skip = true;
    return answer;
  }
  if (line.starts_with("go")) line.erase(0, 2);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
  if (line.empty()) return answer;
  try {
    std::size_t used = 0;
    answer.load = std::stod(line, &used);
    if (used != line.size()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return answer;
}

// Where the answers come from: a file, one a line (blank lines and # comments left out),
// or a person at the terminal.
class Answers {
 public:
  explicit Answers(const std::optional<std::string>& file) : scripted_(file.has_value()) {
    if (file) file_.open(*file);
  }
  bool Opened() const { return !scripted_ || file_.is_open(); }
  bool Scripted() const { return scripted_; }

  // The next line; nothing at the end.
  std::optional<std::string> Next() {
    std::istream& in = scripted_ ? static_cast<std::istream&>(file_) : std::cin;
    for (std::string line; std::getline(in, line);) {
      if (scripted_ &&
          (line.find_first_not_of(" \t\r") == std::string::npos || line.starts_with('#')))
        continue;
      return line;
    }
    return std::nullopt;
  }

 private:
  bool scripted_;
  std::ifstream file_;
};

// Reads the port until the bytes hold frames_wanted whole frames (by the framing the steps
// so far show) or the time is up.
std::string Collect(asio::io_context& io, SerialPort& port,
                    const std::vector<scale::StepBytes>& before, int frames_wanted,
                    std::chrono::milliseconds limit) {
  std::string bytes;
  std::array<char, 512> buffer;
  bool enough = false;
  const auto count = [&] {
    std::vector<std::string_view> streams;
    for (const scale::StepBytes& step : before) streams.push_back(step.bytes);
    streams.push_back(bytes);
    const std::optional<scale::Framing> framing = scale::LearnFraming(streams);
    return framing ? scale::CutFrames(*framing, bytes).size() : 0;
  };
  std::function<void()> read = [&] {
    port.ReadSome(asio::buffer(buffer),
                  [&](const boost::system::error_code& error, std::size_t size) {
                    if (error) return;
                    bytes.append(buffer.data(), size);
                    enough = count() >= static_cast<std::size_t>(frames_wanted);
                    if (!enough) read();
                  });
  };
  port.DiscardInput();  // what came before the person said the step was ready
  read();
  const auto end = Clock::now() + limit;
  for (auto now = Clock::now(); now < end && !enough; now = Clock::now()) {
    io.restart();
    io.run_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
  port.Close();  // ends a read still waiting
  io.restart();
  io.run();
  return bytes;
}

bool IsLayoutName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// A few of each step's frames as the layout found reads them.
void ShowReadings(const scale::Layout& layout, const std::vector<scale::StepBytes>& steps) {
  const auto decoder = scale::MakeDecoder(layout.name, scale::Layouts{layout});
  std::fprintf(stderr, "\nThe frames read with it:\n");
  for (const scale::StepBytes& step : steps) {
    const std::vector<std::string> frames = scale::CutFrames(layout.framing, step.bytes);
    std::vector<std::string> shown;
    for (const std::string& frame : frames) {
      if (shown.size() == 3) break;
      if (std::find(shown.begin(), shown.end(), frame) != shown.end()) continue;
      shown.push_back(frame);
      scale::Reading reading;
      reading.raw = frame;
      if (const auto decoded = decoder->Decode(frame)) {
        reading.status = decoded->status;
        reading.value = decoded->value;
        reading.text = decoded->text;
        reading.decimals = decoded->decimals;
        reading.unit = decoded->unit;
        reading.kind = decoded->kind;
        reading.stable = decoded->stable.value_or(false);
      }
      const char* name = kSteps[static_cast<int>(step.step)].name;
      std::fprintf(
          stderr, "  %-9s %-28s %s\n", name, scale::ShownBytes(frame).c_str(),
          reading.status == scale::Status::unparsed ? "not read" : ToText(reading).c_str());
    }
  }
}

}  // namespace

int RunLearn(const LearnOptions& options) {
  LineSettings line;
  try {
    line = ParseLineSettings(options.line);
    ParseUsbAddress(options.port);
  } catch (const std::invalid_argument& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::usage);
  }
  if (!IsLayoutName(options.name)) {
    std::fprintf(stderr, "indicator-hub: --name: letters, digits, - and _ only, at most 64\n");
    return static_cast<int>(ExitCode::usage);
  }
  Answers answers(options.answers);
  if (!answers.Opened()) {
    std::fprintf(stderr, "indicator-hub: --answers: %s: cannot be read\n",
                 options.answers->c_str());
    return static_cast<int>(ExitCode::usage);
  }
  const auto located = PortPath(options.port);
  if (const int* exit_code = std::get_if<int>(&located)) return *exit_code;
  const std::string& path = std::get<std::string>(located);
  asio::io_context io;

  std::fprintf(stderr, "Learning the frames of %s at %s: four steps, %d frames or %g s each.\n",
               options.port.c_str(), ToString(line).c_str(), options.frames, options.seconds);
  std::vector<scale::StepBytes> steps;
  std::optional<double> load;
  int number = 0;
  for (const Step& step : kSteps) {
    std::fprintf(stderr, "\nStep %d of 4 (%s): %s.\nPress Enter when ready%s.\n", ++number,
                 step.name, step.ask, step.may_skip ? ", or type s and Enter to skip" : "");
    std::optional<Answer> answer;
    while (!answer) {
      const std::optional<std::string> text = answers.Next();
      if (!text) {
        std::fprintf(stderr, "indicator-hub: the answers ended before step %d (%s)\n", number,
                     step.name);
        return static_cast<int>(ExitCode::usage);
      }
      answer = ParseAnswer(*text);
      const char* wrong = !answer                           ? "expected go, skip or a weight"
                          : answer->skip && !step.may_skip  ? "this step cannot be skipped"
                          : answer->load && !step.asks_load ? "a weight is given at the load step"
                                                            : nullptr;
      if (wrong) {
        if (answers.Scripted()) {
          std::fprintf(stderr, "indicator-hub: --answers: step %d (%s): '%s': %s\n", number,
                       step.name, text->c_str(), wrong);
          return static_cast<int>(ExitCode::usage);
        }
        std::fprintf(stderr, "%s; again: ", wrong);
        answer.reset();
      }
    }
    if (answer->skip) {
      std::fprintf(stderr, "  skipped\n");
      continue;
    }
    if (answer->load) load = answer->load;
    SerialPort port(io);
    if (const auto error = port.Open(path, line)) {
      std::fprintf(stderr, "indicator-hub: cannot open %s: %s: %s\n", options.port.c_str(),
                   path.c_str(), error.message().c_str());
      return static_cast<int>(ExitCode::cannot_open);
    }
    std::string bytes =
        Collect(io, port, steps, options.frames,
                std::chrono::milliseconds(static_cast<long>(options.seconds * 1000)));
    std::fprintf(stderr, "  %zu bytes read\n", bytes.size());
    steps.push_back({step.step, std::move(bytes)});
  }

  const scale::LearnedLayout learnt = scale::LearnLayout(steps, options.name, load);
  std::fprintf(stderr, "\nFound:\n");
  for (const std::string& found : learnt.found) std::fprintf(stderr, "  %s\n", found.c_str());
  if (!learnt.not_learnt.empty()) {
    std::fprintf(stderr, "Not learnt:\n");
    for (const std::string& said : learnt.not_learnt) std::fprintf(stderr, "  %s\n", said.c_str());
  }
  if (!learnt.layout) {
    std::fprintf(stderr, "indicator-hub: no layout could be learnt from the frames of %s\n",
                 options.port.c_str());
    return static_cast<int>(ExitCode::failed);
  }
  ShowReadings(*learnt.layout, steps);
  std::fprintf(stderr,
               "\nPaste this into the configuration, and give the scale format = \"%s\":\n\n",
               options.name.c_str());
  std::fputs(learnt.table.c_str(), stdout);
  std::fflush(stdout);
  if (options.output) {
    std::ofstream file(*options.output, std::ios::binary);
    file << learnt.table;
    if (!file.flush()) {
      std::fprintf(stderr, "indicator-hub: --output: %s: cannot be written\n",
                   options.output->c_str());
      return static_cast<int>(ExitCode::failed);
    }
  }
  return static_cast<int>(ExitCode::ok);
}

}  // namespace hub
