#include <cstdio>

#include "hub/cli/commands.h"
#include "hub/config.h"
#include "hub/guarded_loop.h"
#include "hub/hub.h"
#include "hub/serial/port_address.h"
#include "hub/cli/reading_printer.h"
#include "scale/decoder.h"
#include "hub/cli/state_report.h"
#include "hub/service/stop_request.h"

namespace hub {
namespace {

// Ends the run with exit 3 when the port cannot be opened at the first try; later losses
// are waited out.
class FirstOpen : public Consumer {
 public:
  explicit FirstOpen(std::function<void(const std::string&)> failed) : failed_(std::move(failed)) {}
  void OnReading(const ScaleChannel&, const scale::Reading&) override {}
  void OnStateChange(const ScaleChannel& scale) override {
    if (decided_ || scale.State() == LinkState::connecting) return;
    decided_ = true;
    if (scale.State() == LinkState::lost) failed_(scale.Reason());
  }

 private:
  std::function<void(const std::string&)> failed_;
  bool decided_ = false;
};

}  // namespace

int RunRead(const ReadOptions& options) {
  ScaleConfig config;
  config.name = options.port;
  config.port = options.port;
  try {
    config.line = ParseLineSettings(options.line);
    ParseUsbAddress(options.port);
    if (options.format != "auto") scale::MakeDecoder(options.format);
  } catch (const std::invalid_argument& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::usage);
  }
  config.decoding.format = options.format;
  config.require_frame_stability = options.require_frame_stability;

  asio::io_context io;
  Hub hub(io);
  int exit_code = static_cast<int>(ExitCode::ok);
  const auto finish = [&](ExitCode code) {
    exit_code = static_cast<int>(code);
    hub.Stop();
    io.stop();
  };
  StateReport report;
  ReadingPrinter printer(options.output, options.stable_only, options.once,
                         [&] { finish(ExitCode::ok); });
  FirstOpen first_open([&](const std::string& reason) {
    std::fprintf(stderr, "indicator-hub: cannot open %s: %s\n", options.port.c_str(),
                 reason.c_str());
    finish(ExitCode::cannot_open);
  });
  hub.Subscribe(report);
  hub.Subscribe(printer);
  hub.Subscribe(first_open);
  hub.Add(std::move(config));

  StopRequest stop_request(io, [&] { finish(ExitCode::ok); });
  asio::steady_timer deadline(io);
  if (options.timeout_seconds) {
    deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(*options.timeout_seconds)));
    deadline.async_wait([&](const boost::system::error_code& error) {
      if (error) return;
      std::fprintf(stderr, "indicator-hub: no %sreading within %g s\n",
                   options.stable_only ? "stable " : "", *options.timeout_seconds);
      finish(ExitCode::timed_out);
    });
  }
  hub.Start();
  RunGuarded(io);
  return exit_code;
}

}  // namespace hub
