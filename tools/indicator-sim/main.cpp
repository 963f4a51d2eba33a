// indicator-sim: a weighing indicator on a pseudo-terminal, for trying and testing the
// indicator program without the device.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "line_source.h"
#include "linked_pty.h"
#include "posix/port_names.h"
#include "sim_options.h"
#include "version.h"

namespace {

using Clock = LinkedPty::Clock;

// How long the last lines may wait for a reader before the simulator hangs up or exits.
constexpr std::chrono::seconds kDrainTimeout{2};

volatile std::sig_atomic_t StopRequested = 0;

void OnStopSignal(int) { StopRequested = 1; }

void InstallSignalHandlers() {
  struct sigaction Action = {};
  Action.sa_handler = OnStopSignal;  // no SA_RESTART: waits end early on a stop request
  sigemptyset(&Action.sa_mask);
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> FixedLines(const SimOptions& Options) {
  if (Options.LineFile) return ReadLineFile(*Options.LineFile);
  if (!Options.LineList) return {};
  try {
    return SplitLineList(*Options.LineList);
  } catch (const std::invalid_argument& E) {
    throw UsageError(std::string("--lines: ") + E.what());
  }
}

class Simulator {
 public:
  Simulator(const SimOptions& Options, LinkedPty& Port, LineSource& Source)
      : FOptions(Options), FPort(Port), FSource(Source) {}

  void Run() {
    const auto Period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(FOptions.Rate > 0 ? 1 / FOptions.Rate : 0));
    auto Due = Clock::now();
    for (uint64_t Sent = 0; !StopRequested; ++Sent) {
      if (Reached(FOptions.Count, Sent)) return Drain();
      if (Reached(FOptions.HangUpAfter, Sent)) {
        Drain();
        FPort.HangUp();
        Note("hung up after " + std::to_string(Sent) + " lines");
        return Idle();
      }
      if (Reached(FOptions.SilenceAfter, Sent)) {
        Note("silent after " + std::to_string(Sent) + " lines");
        return Idle();
      }

      FPort.Offer(FSource.Next());
      if (FOptions.Rate == 0) {
        // As fast as the port takes them: each line waits for room, none is dropped.
        while (!StopRequested && !FPort.Pump(Clock::now() + std::chrono::seconds(1), true)) {
        }
        continue;
      }
      Due += Period;
      // After a stall (a suspended process, say) go on at the rate instead of catching up.
      if (Clock::now() - Due > std::chrono::seconds(1)) Due = Clock::now();
      while (!StopRequested && Clock::now() < Due) FPort.Pump(Due, false);
    }
  }

 private:
  static bool Reached(const std::optional<uint64_t>& Limit, uint64_t Sent) {
    return Limit && Sent == *Limit;
  }

  void Note(const std::string& Text) const {
    if (!FOptions.Quiet) std::cerr << "indicator-sim: " << Text << std::endl;
  }

  // Gives a reader the chance to take the last lines: closing the terminal discards them.
  void Drain() {
    const auto Until = Clock::now() + kDrainTimeout;
    while (!StopRequested && Clock::now() < Until && !FPort.Drained()) {
      FPort.Pump(std::min(Until, Clock::now() + std::chrono::milliseconds(10)), false);
    }
  }

  void Idle() {
    while (!StopRequested) FPort.Pump(Clock::now() + std::chrono::seconds(1), false);
  }

  const SimOptions& FOptions;
  LinkedPty& FPort;
  LineSource& FSource;
};

int Run(const SimOptions& Options) {
  LineSource Source(FixedLines(Options),
                    LineStyle{Options.LongLength, Options.Nul, Options.Noise, Options.CrOnly},
                    Options.Seed.value_or(std::random_device()()));
  const std::string PortsDir = Options.PortsDir.empty() ? PortsDirectory() : Options.PortsDir;

  InstallSignalHandlers();
  LinkedPty Port(PortsDir + "/com" + std::to_string(Options.ComNumber));
  if (!Options.Quiet) {
    std::cout << "COM" << Options.ComNumber << ' ' << Port.DevicePath() << std::endl;
  }
  Simulator(Options, Port, Source).Run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const SimOptions Options = ParseSimOptions(argc, argv);
    if (Options.Help) {
      std::cout << kSimHelp;
      return 0;
    }
    if (Options.Version) {
      std::cout << "indicator-sim " << kIndicatorVersion << '\n';
      return 0;
    }
    return Run(Options);
  } catch (const UsageError& E) {
    std::cerr << "indicator-sim: " << E.what() << "\nTry 'indicator-sim --help'.\n";
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "indicator-sim: " << E.what() << '\n';
    return 1;
  }
}
