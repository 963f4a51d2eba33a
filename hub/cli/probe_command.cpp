// indicator-hub probe: finds the line settings and the style of a device nobody documented,
// by listening at each common setting in turn and, when the device stays silent, asking it
// with the requests indicators commonly answer.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/cli/commands.h"
#include "hub/cli/port_argument.h"
#include "hub/serial/line_probe.h"
#include "hub/serial/line_settings.h"
#include "hub/serial/port_address.h"
#include "hub/reading_format.h"
#include "hub/serial/serial_port.h"
#include "scale/layout_toml_writer.h"

namespace hub {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFramings[] = {"8N1", "7E1", "7O1", "8E1", "8N2"};

// What demand-mode indicators answer most often: the send-immediately command of the SICS
// family and its imitators, the print command, the one-letter weight request, ENQ, and the
// spelled-out READ some controllers use.
constexpr std::string_view kRequests[] = {"SI\r\n", "P\r\n", "W\r", "\x05", "READ\r\n"};

struct Try {
  LineSettings line;
  std::optional<std::string> request;
};

struct Heard {
  StyleScore best;
  std::size_t bytes = 0;
};

// Opens the port with the try's line and listens for Listen. With a request, sends it at
// once, and again as soon as a frame has come or a third of the time has passed.
std::error_code Listen(asio::io_context& io, const std::string& path, const Try& attempt,
                       std::chrono::milliseconds listen, Heard& heard) {
  SerialPort port(io);
  if (const auto error = port.Open(path, attempt.line)) return error;
  port.DiscardInput();  // what waited before the line was set came at another setting
  StyleTally tally;
  std::array<char, 512> buffer;
  std::function<void()> read = [&] {
    port.ReadSome(asio::buffer(buffer),
                  [&](const boost::system::error_code& error, std::size_t size) {
                    if (error) return;
                    tally.Feed(std::string_view(buffer.data(), size));
                    read();
                  });
  };
  read();
  const auto end = Clock::now() + listen;
  std::optional<Clock::time_point> asked;
  int frames_when_asked = 0;
  bool writing = false;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (attempt.request && !writing &&
        (!asked || tally.Frames() > frames_when_asked || now - *asked >= listen / 3)) {
      writing = true;
      port.Write(asio::buffer(*attempt.request),
                 [&](const boost::system::error_code&) { writing = false; });
      asked = now;
      frames_when_asked = tally.Frames();
    }
    io.restart();
    io.run_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
  port.Close();
  io.restart();
  io.run();  // the read, ended by the close
  heard.best = tally.Best();
  heard.bytes = tally.Bytes();
  return {};
}

// A scale name the configuration takes, made from the port's last path part.
std::string ScaleName(const std::string& port) {
  std::string name = port.substr(port.find_last_of("/\\") + 1);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  if (name.empty() || name.front() == '_') name.insert(0, "scale");
  return name.substr(0, 64);
}

struct Found {
  Try attempt;
  StyleScore score;
};

void Print(const std::string& port, const std::vector<Found>& found) {
  std::printf("Settings that decode, best first:\n");
  for (const Found& f : found) {
    scale::Reading reading;
    reading.raw = f.score.sample_raw;
    reading.value = f.score.sample.value;
    reading.text = f.score.sample.text;
    reading.decimals = f.score.sample.decimals;
    reading.unit = f.score.sample.unit;
    reading.kind = f.score.sample.kind;
    reading.stable = f.score.sample.stable.value_or(false);
    reading.status = f.score.sample.status;
    // A sample whose frame says nothing of stability is not known to be stable: no settle
    // rule ran on it.
    reading.inferred = f.score.sample.inferred;
    reading.inferred.stable =
        reading.status == scale::Status::ok && reading.value && !f.score.sample.stable.has_value();
    const std::string raw = ToRawLine(reading);
    std::printf("  %-10s %-7s %d of %d frames%s%s   %s   (%s)\n", ToString(f.attempt.line).c_str(),
                f.score.style.c_str(), f.score.decoded, f.score.decoded + f.score.unparsed,
                f.attempt.request ? "  request " : "",
                f.attempt.request ? scale::TomlBytes(*f.attempt.request).c_str() : "",
                ToText(reading).c_str(), raw.substr(raw.find("  ") + 2).c_str());
  }
  const Found& best = found.front();
  if (best.score.style == "number") {
    // The catch-all reads a number out of almost anything: say what that is worth, and
    // where the frames get a description.
    std::printf(
        "\nNo layout matched: only the catch-all style number reads these frames, "
        "and it marks what it infers (\"inferred\"). Describe them with\n"
        "  indicator-hub learn %s --line %s\n",
        port.c_str(), ToString(best.attempt.line).c_str());
  }
  std::printf("\n[scale.%s]\nport = %s\nline = \"%s\"\nformat = \"%s\"\n", ScaleName(port).c_str(),
              scale::TomlString(port).c_str(), ToString(best.attempt.line).c_str(),
              best.score.style.c_str());
  if (best.attempt.request)
    std::printf("request = %s\n", scale::TomlBytes(*best.attempt.request).c_str());
}

}  // namespace

int RunProbe(const ProbeOptions& options) {
  std::vector<unsigned> speeds = options.speeds;
  if (speeds.empty()) speeds = {9600, 19200, 4800, 2400, 1200, 38400, 57600, 115200};
  const auto located = PortPath(options.port);
  if (const int* exit_code = std::get_if<int>(&located)) return *exit_code;
  const std::string& path = std::get<std::string>(located);

  std::vector<Try> settings;
  for (const unsigned speed : speeds)
    for (const char* framing : kFramings)
      settings.push_back({ParseLineSettings(std::to_string(speed) + ":" + framing), std::nullopt});

  // A whole probe takes a while: say so, where a script's output does not go.
  std::fprintf(stderr, "indicator-hub: listening on %s at %zu settings, %d ms each\n",
               options.port.c_str(), settings.size(), options.listen_ms);
  asio::io_context io;
  std::vector<Found> found;
  bool anything_came = false;
  const auto attempt = [&](const Try& t, Heard& heard) {
    const auto error = Listen(io, path, t, std::chrono::milliseconds(options.listen_ms), heard);
    if (error)
      std::fprintf(stderr, "indicator-hub: cannot open %s: %s: %s\n", options.port.c_str(),
                   path.c_str(), error.message().c_str());
    else if (heard.best.Decodes()) found.push_back({t, heard.best});
    return !error;
  };
  for (const Try& t : settings) {
    Heard heard;
    if (!attempt(t, heard)) return static_cast<int>(ExitCode::cannot_open);
    anything_came = anything_came || heard.bytes > 0;
  }
  // A device that streams needs no asking, and one that sends at some setting is no silent
  // one: ask only when nothing came at all. Each request in turn at every setting, the most
  // common first; the first one answered ends the asking.
  for (std::size_t r = 0; !anything_came && found.empty() && r < std::size(kRequests); ++r) {
    for (Try t : settings) {
      t.request = std::string(kRequests[r]);
      Heard heard;
      if (!attempt(t, heard)) return static_cast<int>(ExitCode::cannot_open);
    }
  }

  if (found.empty()) {
    std::fprintf(stderr, "indicator-hub: nothing decodes on %s: %s\n", options.port.c_str(),
                 anything_came
                     ? "data came, but in no known style at any of the settings tried"
                     : "no data at any of the settings tried, nor in reply to the requests "
                       "SI<CR><LF>, P<CR><LF>, W<CR>, <ENQ>, READ<CR><LF>");
    return static_cast<int>(ExitCode::nothing_decodes);
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.score.Score() > b.score.Score();
  });
  Print(options.port, found);
  return static_cast<int>(ExitCode::ok);
}

}  // namespace hub
