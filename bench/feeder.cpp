// bench-feeder: plays the indicator for the benchmarks on a new pseudo-terminal linked as
// LINK. It streams filler lines until SIGUSR1, then a run of N lines from the next line
// boundary on, then filler again until SIGTERM or SIGINT. Either as fast as the terminal
// takes the bytes, or one byte at a time at a serial line's pace (10 bits a byte), noting
// the time just before the line feed of each line that brings a new value.
//
// The run's lines carry the numbered values 1, 2, 3, ... With --hold H each value is sent
// H times in a row, as a real indicator repeats a steady weight until the load changes:
// lines 1 to H carry value 1, lines H+1 to 2H value 2, and so on. The default, 1, makes
// every line a new value.
//
// Usage: bench-feeder --link PATH --lines N (--rate max | --baud B) [--hold H] [--stamps FILE]
// Prints the terminal's path once it is linked.

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "line_tally.h"
#include "linked_pty.h"
#include "numbered_lines.h"

namespace {

volatile sig_atomic_t StartRequested = 0;
volatile sig_atomic_t StopRequested = 0;

void OnStart(int) { StartRequested = 1; }
void OnStop(int) { StopRequested = 1; }

void InstallSignalHandlers() {
  struct sigaction Action = {};
  sigemptyset(&Action.sa_mask);
  Action.sa_handler = OnStart;
  sigaction(SIGUSR1, &Action, nullptr);
  Action.sa_handler = OnStop;  // no SA_RESTART: sleeps and waits end at once
  sigaction(SIGTERM, &Action, nullptr);
  sigaction(SIGINT, &Action, nullptr);
}

struct FeederOptions {
  std::string Link;
  uint32_t Lines = 0;
  unsigned Baud = 0;  // 0: as fast as the terminal takes bytes
  uint32_t Hold = 1;  // lines each value is sent for
  std::string Stamps;
};

FeederOptions ParseOptions(int argc, char** argv) {
  FeederOptions Options;
  for (int I = 1; I < argc; ++I) {
    const std::string Name = argv[I];
    if (I + 1 == argc) throw std::invalid_argument(Name + " needs a value");
    const std::string Value = argv[++I];
    if (Name == "--link") Options.Link = Value;
    else if (Name == "--lines") Options.Lines = static_cast<uint32_t>(std::stoul(Value));
    else if (Name == "--rate" && Value == "max") Options.Baud = 0;
    else if (Name == "--rate") throw std::invalid_argument("--rate takes only max");
    else if (Name == "--baud") Options.Baud = static_cast<unsigned>(std::stoul(Value));
    else if (Name == "--hold") Options.Hold = static_cast<uint32_t>(std::stoul(Value));
    else if (Name == "--stamps") Options.Stamps = Value;
    else throw std::invalid_argument("unknown option " + Name);
  }
  if (Options.Link.empty() || Options.Lines == 0 || Options.Lines > kMostLines)
    throw std::invalid_argument("--link and --lines (1 to 999999) are needed");
  if (Options.Hold == 0) throw std::invalid_argument("--hold takes 1 or more lines");
  return Options;
}

class Feeder {
 public:
  Feeder(const FeederOptions& Options, LinkedPty& Port) : FOptions(Options), FPort(Port) {}

  void Run() {
    FDue = MonotonicNanos();
    while (!StopRequested) {
      if (StartRequested && FNext == 0) FNext = 1;
      if (FNext >= 1 && FNext <= FOptions.Lines) {
        const uint32_t Value = (FNext - 1) / FOptions.Hold + 1;
        const bool NewValue = (FNext - 1) % FOptions.Hold == 0;
        SendLine(NumberedLine(Value), NewValue ? Value : 0);
        ++FNext;
      } else {
        SendLine(std::string(kFillerLine), 0);
      }
    }
  }

  void WriteStamps() const {
    if (FOptions.Stamps.empty()) return;
    std::ofstream Out(FOptions.Stamps);
    for (const auto& [Number, Nanos] : FStamps) Out << Number << ' ' << Nanos << '\n';
  }

 private:
  // NewValue: the value's number when this line is the first to carry it, else 0.
  void SendLine(const std::string& Text, uint32_t NewValue) {
    if (FOptions.Baud == 0) return SendAtOnce(Text + "\r\n");
    for (const char Byte : Text + "\r\n") {
      WaitForSlot();
      if (StopRequested) return;
      if (Byte == '\n' && NewValue) FStamps.emplace_back(NewValue, MonotonicNanos());
      Send(std::string(1, Byte));
    }
  }

  // As fast as the terminal takes them: lines go in batches, so the feeder is never what a
  // reader waits for.
  void SendAtOnce(const std::string& Line) {
    FBatch += Line;
    if (FBatch.size() < kBatchBytes) return;
    Send(FBatch);
    FBatch.clear();
  }

  void Send(const std::string& Bytes) {
    FPort.Offer(Bytes);
    while (!StopRequested && !FPort.Pump(LinkedPty::Clock::now() + std::chrono::seconds(1), true)) {
    }
  }

  // Sleeps until the next byte's time on the line; after a stall it goes on from now
  // rather than catching up in a burst.
  void WaitForSlot() {
    FDue += 10'000'000'000LL / FOptions.Baud;
    if (MonotonicNanos() - FDue > 100'000'000) FDue = MonotonicNanos();
    const timespec Until{static_cast<time_t>(FDue / 1'000'000'000),
                         static_cast<long>(FDue % 1'000'000'000)};
    while (!StopRequested &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Until, nullptr) == EINTR) {
    }
  }

  static constexpr std::size_t kBatchBytes = 4096;
  const FeederOptions& FOptions;
  LinkedPty& FPort;
  uint32_t FNext = 0;  // the run's line to send next, from 1; 0 before SIGUSR1
  int64_t FDue = 0;
  std::string FBatch;
  std::vector<std::pair<uint32_t, int64_t>> FStamps;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const FeederOptions Options = ParseOptions(argc, argv);
    InstallSignalHandlers();
    LinkedPty Port(Options.Link);
    std::cout << Port.DevicePath() << std::endl;
    Feeder Feeding(Options, Port);
    Feeding.Run();
    Feeding.WriteStamps();
    return 0;
  } catch (const std::exception& Error) {
    std::cerr << "bench-feeder: " << Error.what() << '\n';
    return 1;
  }
}
