// bench-hub-feeder: plays N indicators for the hub's benchmarks, one pseudo-terminal each,
// linked as DIR/p0 ... DIR/p(N-1). Every port streams filler lines until SIGUSR1, then the
// numbered lines 1 to M from its next line boundary on, then filler again until SIGTERM or
// SIGINT. Either one byte per port every 10 bit times of BAUD (the pace of a serial line),
// or, with one port, as fast as the terminal takes the bytes. At a baud rate it notes, per
// port, the time just before each numbered line's CR is written (CLOCK_MONOTONIC): the end
// of the frame, where the hub makes its reading; a reader that waits for the LF waits the
// one byte more that a real line takes too.
//
// Usage: bench-hub-feeder --dir DIR --ports N --lines M (--baud B | --rate max) [--stamps FILE]
// Prints each terminal's path, one a line, then "linked".

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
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
  Action.sa_handler = OnStop;  // no SA_RESTART: sleeps end at once
  sigaction(SIGTERM, &Action, nullptr);
  sigaction(SIGINT, &Action, nullptr);
}

struct FeederOptions {
  std::string Dir;
  unsigned Ports = 0;
  uint32_t Lines = 0;
  unsigned Baud = 0;  // 0: as fast as the terminal takes bytes
  std::string Stamps;
};

FeederOptions ParseOptions(int argc, char** argv) {
  FeederOptions Options;
  for (int I = 1; I < argc; ++I) {
    const std::string Name = argv[I];
    if (I + 1 == argc) throw std::invalid_argument(Name + " needs a value");
    const std::string Value = argv[++I];
    if (Name == "--dir") Options.Dir = Value;
    else if (Name == "--ports") Options.Ports = static_cast<unsigned>(std::stoul(Value));
    else if (Name == "--lines") Options.Lines = static_cast<uint32_t>(std::stoul(Value));
    else if (Name == "--rate" && Value == "max") Options.Baud = 0;
    else if (Name == "--rate") throw std::invalid_argument("--rate takes only max");
    else if (Name == "--baud") Options.Baud = static_cast<unsigned>(std::stoul(Value));
    else if (Name == "--stamps") Options.Stamps = Value;
    else throw std::invalid_argument("unknown option " + Name);
  }
  if (Options.Dir.empty() || Options.Ports == 0 || Options.Lines == 0 || Options.Lines > kMostLines)
    throw std::invalid_argument("--dir, --ports and --lines (1 to 999999) are needed");
  if (Options.Baud == 0 && Options.Ports != 1) throw std::invalid_argument("--rate max takes one port");
  return Options;
}

// One port's stream: which line it is in and how far.
struct PortStream {
  std::unique_ptr<LinkedPty> Pty;
  std::string Line;       // the line being sent, with its CR LF
  std::size_t Sent = 0;   // bytes of it written
  uint32_t Number = 0;    // its number; 0 for filler
  uint32_t Next = 0;      // the numbered line to send next; 0 before SIGUSR1
  std::vector<std::pair<uint32_t, int64_t>> Stamps;
};

class Feeder {
 public:
  explicit Feeder(const FeederOptions& Options) : FOptions(Options) {
    for (unsigned I = 0; I < Options.Ports; ++I) {
      auto& Port = FPorts.emplace_back();
      Port.Pty = std::make_unique<LinkedPty>(Options.Dir + "/p" + std::to_string(I));
      std::cout << Port.Pty->DevicePath() << '\n';
    }
    std::cout << "linked" << std::endl;
  }

  void Run() {
    if (FOptions.Baud == 0) return RunFlatOut(FPorts.front());
    int64_t Due = MonotonicNanos();
    const int64_t Slot = 10'000'000'000LL / FOptions.Baud;
    while (!StopRequested) {
      for (PortStream& Port : FPorts) SendByte(Port);
      Due += Slot;
      // After a stall, go on from now rather than catching up in a burst.
      if (MonotonicNanos() - Due > 100'000'000) Due = MonotonicNanos();
      const timespec Until{static_cast<time_t>(Due / 1'000'000'000), static_cast<long>(Due % 1'000'000'000)};
      while (!StopRequested && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Until, nullptr) == EINTR) {
      }
    }
  }

  void WriteStamps() const {
    if (FOptions.Stamps.empty()) return;
    FILE* Out = std::fopen(FOptions.Stamps.c_str(), "w");
    if (!Out) throw std::runtime_error("cannot write " + FOptions.Stamps);
    for (std::size_t I = 0; I < FPorts.size(); ++I) {
      for (const auto& [Number, Nanos] : FPorts[I].Stamps)
        std::fprintf(Out, "%zu %u %lld\n", I, Number, static_cast<long long>(Nanos));
    }
    std::fclose(Out);
  }

 private:
  void StartLine(PortStream& Port) {
    if (StartRequested && Port.Next == 0) Port.Next = 1;
    Port.Number = Port.Next >= 1 && Port.Next <= FOptions.Lines ? Port.Next++ : 0;
    Port.Line = (Port.Number ? NumberedLine(Port.Number) : std::string(kFillerLine)) + "\r\n";
    Port.Sent = 0;
  }

  // The port's next byte, unless its reader has left the terminal full: then the port's
  // stream waits, as a line would with flow control.
  void SendByte(PortStream& Port) {
    if (!Port.Pty->Pump(LinkedPty::Clock::now(), true)) return;
    if (Port.Sent == Port.Line.size()) StartLine(Port);
    const char Byte = Port.Line[Port.Sent];
    if (Byte == '\r' && Port.Number) Port.Stamps.emplace_back(Port.Number, MonotonicNanos());
    Port.Pty->Offer(std::string_view(&Port.Line[Port.Sent], 1));
    ++Port.Sent;
  }

  // Whole lines in batches, so the feeder is never what the reader waits for. One filler
  // line ends the numbered run, and the port falls silent: a reader that keeps only the
  // newest readings keeps those of the run.
  void RunFlatOut(PortStream& Port) {
    std::string Batch;
    bool RunOver = false;
    while (!StopRequested) {
      while (Batch.size() < kBatchBytes && !RunOver) {
        StartLine(Port);
        Batch += Port.Line;
        RunOver = Port.Number == 0 && Port.Next > FOptions.Lines;
      }
      Port.Pty->Offer(Batch);
      Batch.clear();
      while (!StopRequested && !Port.Pty->Pump(LinkedPty::Clock::now() + std::chrono::seconds(1), !RunOver)) {
      }
    }
  }

  static constexpr std::size_t kBatchBytes = 4096;
  const FeederOptions& FOptions;
  std::vector<PortStream> FPorts;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const FeederOptions Options = ParseOptions(argc, argv);
    InstallSignalHandlers();
    Feeder Feeding(Options);
    Feeding.Run();
    Feeding.WriteStamps();
    return 0;
  } catch (const std::exception& Error) {
    std::cerr << "bench-hub-feeder: " << Error.what() << '\n';
    return 1;
  }
}
