// indicator-sim: weighing indicators on pseudo-terminals, for trying and testing the
// indicator programs without the devices.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame_source.h"
#include "linked_pty.h"
#include "port_names.h"
#include "sim_options.h"
#include "version.h"

namespace {

using Clock = LinkedPty::Clock;

// How long the last lines may wait for a reader before the simulator hangs up, unplugs or
// exits.
constexpr std::chrono::seconds kDrainTimeout{2};

// Set by a stop signal, read by every port's loop; lock-free, so a signal handler may set it.
std::atomic<bool> StopRequested = false;

void OnStopSignal(int) { StopRequested = true; }

// Presses of the print key (SIGUSR1) so far.
std::atomic<uint64_t> KeyPresses = 0;

void OnKeySignal(int) { ++KeyPresses; }

void InstallSignalHandlers() {
  struct sigaction Action = {};
  Action.sa_handler = OnStopSignal;  // no SA_RESTART: waits end early on a stop request
  sigemptyset(&Action.sa_mask);
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);
  Action.sa_handler = OnKeySignal;
  sigaction(SIGUSR1, &Action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// The ports' threads write whole lines.
std::mutex OutputLock;

Clock::duration Seconds(double Value) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Value));
}

// One simulated indicator: its port, plugged in and out, and the frames it streams.
class Simulator {
 public:
  Simulator(const SimOptions& Options, int ComNumber, std::string LinkPath, FrameSource Source)
      : FOptions(Options),
        FComName("COM" + std::to_string(ComNumber)),
        FLinkPath(std::move(LinkPath)),
        FSource(std::move(Source)) {}

  // Opens a new pseudo-terminal as the port and says where it is. Throws
  // std::runtime_error when it cannot.
  void Plug() {
    FPort = std::make_unique<LinkedPty>(FLinkPath);
    if (FOptions.ReplugEvery) FReplugAt = Clock::now() + Seconds(*FOptions.ReplugEvery);
    if (!FOptions.Quiet) {
      const std::lock_guard Lock(OutputLock);
      std::cout << FComName << ' ' << FPort->DevicePath() << std::endl;
    }
  }

  void Run() {
    if (FOptions.AnswerTo) return AnswerRequests();
    if (FOptions.OnSignal) return SendOnKey();
    const auto Period = Seconds(FOptions.Rate > 0 ? 1 / FOptions.Rate : 0);
    auto Due = Clock::now();
    for (uint64_t Sent = 0; !StopRequested; ++Sent) {
      if (Reached(FOptions.Count, Sent)) return Drain();
      if (Reached(FOptions.HangUpAfter, Sent)) {
        Drain();
        FPort->HangUp();
        Note("hung up after " + std::to_string(Sent) + " lines");
        return Idle();
      }
      if (Reached(FOptions.SilenceAfter, Sent)) {
        Note("silent after " + std::to_string(Sent) + " lines");
        return Idle();
      }
      if (ReplugDue()) {
        Replug();
        if (!FPort) return;  // stopped while unplugged
        Due = Clock::now();
      }

      FPort->Offer(NextLine());
      if (FOptions.Rate == 0) {
        // As fast as the port takes them: each line waits for room, none is dropped.
        while (!StopRequested && !ReplugDue() &&
               !FPort->Pump(Limit(Clock::now() + std::chrono::seconds(1)), true)) {
        }
        continue;
      }
      Due += Period;
      // After a stall (a suspended process, say) go on at the rate instead of catching up.
      if (Clock::now() - Due > std::chrono::seconds(1)) Due = Clock::now();
      while (!StopRequested && !ReplugDue() && Clock::now() < Due) FPort->Pump(Limit(Due), false);
    }
  }

 private:
  static bool Reached(const std::optional<uint64_t>& Limit, uint64_t Sent) {
    return Limit && Sent == *Limit;
  }

  void Note(const std::string& Text) const {
    if (FOptions.Quiet) return;
    const std::lock_guard Lock(OutputLock);
    std::cerr << "indicator-sim: " << FComName << ": " << Text << std::endl;
  }

  // Demand mode: a line for each request that comes, nothing otherwise.
  void AnswerRequests() {
    const std::string& Request = *FOptions.AnswerTo;
    std::string Heard;
    while (!StopRequested) {
      Heard += FPort->Receive(Clock::now() + std::chrono::milliseconds(200));
      for (size_t At; (At = Heard.find(Request)) != std::string::npos;) {
        Heard.erase(0, At + Request.size());
        SendOne();
      }
      // What cannot be the start of a request is let go.
      if (Heard.size() >= Request.size()) Heard.erase(0, Heard.size() - (Request.size() - 1));
    }
  }

  // A line for each press of the print key.
  void SendOnKey() {
    uint64_t Sent = 0;
    while (!StopRequested) {
      while (Sent < KeyPresses) {
        ++Sent;
        SendOne();
      }
      FPort->Pump(Clock::now() + std::chrono::milliseconds(200), false);
    }
  }

  void SendOne() {
    FPort->Offer(NextLine());
    FPort->Pump(Clock::now() + std::chrono::seconds(1), true);
  }

  // The next line, garbled when the reader's line settings are not the device's.
  std::string NextLine() {
    std::string Line = FSource();
    if (FOptions.Line && !FPort->LineMatches(*FOptions.Line)) return Garbled(Line);
    return Line;
  }

  bool ReplugDue() const { return FReplugAt && Clock::now() >= *FReplugAt; }

  // Until, or the time to unplug if that comes first.
  Clock::time_point Limit(Clock::time_point Until) const {
    return FReplugAt ? std::min(Until, *FReplugAt) : Until;
  }

  // Gives a reader the chance to take the last lines: closing the terminal discards them.
  void Drain() {
    const auto Until = Clock::now() + kDrainTimeout;
    while (!StopRequested && Clock::now() < Until && !FPort->Drained()) {
      FPort->Pump(std::min(Until, Clock::now() + std::chrono::milliseconds(10)), false);
    }
  }

  void Idle() {
    while (!StopRequested) FPort->Pump(Clock::now() + std::chrono::seconds(1), false);
  }

  // The port goes away, as an adapter pulled out, and comes back on a new pseudo-terminal.
  void Replug() {
    Drain();
    FPort.reset();  // the link goes first, then the terminal closes
    Note("unplugged");
    const auto Back = Clock::now() + Seconds(FOptions.ReplugGap.value_or(kDefaultReplugGap));
    while (!StopRequested && Clock::now() < Back) {
      std::this_thread::sleep_for(
          std::min<Clock::duration>(Back - Clock::now(), std::chrono::milliseconds(50)));
    }
    if (!StopRequested) Plug();
  }

  const SimOptions& FOptions;
  const std::string FComName;
  const std::string FLinkPath;
  FrameSource FSource;
  std::unique_ptr<LinkedPty> FPort;
  std::optional<Clock::time_point> FReplugAt;
};

int Run(const SimOptions& Options) {
  const std::string PortsDir = Options.PortsDir.empty() ? PortsDirectory() : Options.PortsDir;
  const uint32_t Seed = Options.Seed.value_or(std::random_device()());

  InstallSignalHandlers();
  // Every port is plugged in before any streams, so that a port that cannot be opened
  // fails the start, and the ones before it are removed again.
  std::vector<std::unique_ptr<Simulator>> Simulators;
  for (int Index = 0; Index < Options.PortCount; ++Index) {
    const int ComNumber = Options.ComNumber + Index;
    Simulators.push_back(std::make_unique<Simulator>(
        Options, ComNumber, PortsDir + "/com" + std::to_string(ComNumber),
        MakeFrameSource(Options, Seed + static_cast<uint32_t>(Index),
                        ScriptWatch{&KeyPresses, [&Options, ComNumber](const std::string& Step) {
                                      if (Options.Quiet) return;
                                      const std::lock_guard Lock(OutputLock);
                                      std::cout << "COM" << ComNumber << " step " << Step
                                                << std::endl;
                                    }})));
    Simulators.back()->Plug();
  }

  std::atomic<bool> Failed = false;
  std::vector<std::thread> Threads;
  for (const std::unique_ptr<Simulator>& Port : Simulators) {
    Threads.emplace_back([&Port, &Failed] {
      try {
        Port->Run();
      } catch (const std::exception& E) {
        {
          const std::lock_guard Lock(OutputLock);
          std::cerr << "indicator-sim: " << E.what() << std::endl;
        }
        Failed = true;
        StopRequested = true;
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  return Failed ? 1 : 0;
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
