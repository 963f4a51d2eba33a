// bench-hub-feeder: plays N indicators for the hub's benchmarks, one pseudo-terminal each,
// linked as DIR/p0 ... DIR/p(N-1). Every port streams filler lines until SIGUSR1, then the
// numbered lines 1 to M from its next line boundary on, then filler again until SIGTERM or
// SIGINT. Either one byte per port every 10 bit times of BAUD (the pace of a serial line),
// or, with one port, as fast as the terminal takes the bytes. At a baud rate it notes, per
// port, the time just before each numbered line's CR is written (CLOCK_MONOTONIC): the end
// of the frame, where the hub makes its reading; a reader that waits for the LF waits the
// one byte more that a real line takes too.
//
// With --every MS (only at a baud rate), each port begins a line at most every MS
// milliseconds, as an indicator set to print so many times a second does: the line's bytes
// at the baud pace, then silence until MS have passed since the line began. Real indicators
// are not in step with each other, so port K begins its first line K * MS / N after the
// start, which spreads the lines evenly over each period. Without it, lines go back to back.
//
// Usage: bench-hub-feeder --dir DIR --ports N --lines M (--baud B [--every MS] | --rate max)
//                         [--stamps FILE]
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

volatile sig_atomic_t start_requested = 0;
volatile sig_atomic_t stop_requested = 0;

void OnStart(int) { start_requested = 1; }
void OnStop(int) { stop_requested = 1; }

void InstallSignalHandlers() {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStart;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = OnStop;  // no SA_RESTART: sleeps end at once
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

struct FeederOptions {
  std::string dir;
  unsigned ports = 0;
  uint32_t lines = 0;
  unsigned baud = 0;      // 0: as fast as the terminal takes bytes
  unsigned every_ms = 0;  // 0: lines back to back
  std::string stamps;
};

FeederOptions ParseOptions(int argc, char** argv) {
  FeederOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 == argc) throw std::invalid_argument(name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--dir") options.dir = value;
    else if (name == "--ports") options.ports = static_cast<unsigned>(std::stoul(value));
    else if (name == "--lines") options.lines = static_cast<uint32_t>(std::stoul(value));
    else if (name == "--rate" && value == "max") options.baud = 0;
    else if (name == "--rate") throw std::invalid_argument("--rate takes only max");
    else if (name == "--baud") options.baud = static_cast<unsigned>(std::stoul(value));
    else if (name == "--every") options.every_ms = static_cast<unsigned>(std::stoul(value));
    else if (name == "--stamps") options.stamps = value;
    else throw std::invalid_argument("unknown option " + name);
  }
  if (options.dir.empty() || options.ports == 0 || options.lines == 0 || options.lines > kMostLines)
    throw std::invalid_argument("--dir, --ports and --lines (1 to 999999) are needed");
  if (options.baud == 0 && options.ports != 1)
    throw std::invalid_argument("--rate max takes one port");
  if (options.baud == 0 && options.every_ms != 0)
    throw std::invalid_argument("--every needs --baud");
  return options;
}

// One port's stream: which line it is in and how far.
struct PortStream {
  std::unique_ptr<LinkedPty> pty;
  std::string line;      // the line being sent, with its CR LF
  std::size_t sent = 0;  // bytes of it written
  uint32_t number = 0;   // its number; 0 for filler
  uint32_t next = 0;     // the numbered line to send next; 0 before SIGUSR1
  int64_t next_due = 0;  // with --every: when the next line may begin (CLOCK_MONOTONIC)
  std::vector<std::pair<uint32_t, int64_t>> stamps;
};

class Feeder {
 public:
  explicit Feeder(const FeederOptions& options)
      : options_(options),
        slot_(options.baud ? 10'000'000'000LL / options.baud : 0),
        every_(options.every_ms * 1'000'000LL) {
    for (unsigned i = 0; i < options.ports; ++i) {
      auto& port = ports_.emplace_back();
      port.pty = std::make_unique<LinkedPty>(options.dir + "/p" + std::to_string(i));
      std::cout << port.pty->DevicePath() << '\n';
    }
    std::cout << "linked" << std::endl;
  }

  void Run() {
    if (options_.baud == 0) return RunFlatOut(ports_.front());
    int64_t due = MonotonicNanos();
    const auto count = static_cast<int64_t>(ports_.size());
    for (int64_t i = 0; i < count; ++i) ports_[i].next_due = due + i * every_ / count;
    while (!stop_requested) {
      for (PortStream& port : ports_) SendByte(port, due);
      due += slot_;
      // After a stall, go on from now rather than catching up in a burst.
      if (MonotonicNanos() - due > 100'000'000) due = MonotonicNanos();
      const timespec until{static_cast<time_t>(due / 1'000'000'000),
                           static_cast<long>(due % 1'000'000'000)};
      while (!stop_requested &&
             clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
      }
    }
  }

  void WriteStamps() const {
    if (options_.stamps.empty()) return;
    FILE* out = std::fopen(options_.stamps.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + options_.stamps);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      for (const auto& [number, nanos] : ports_[i].stamps)
        std::fprintf(out, "%zu %u %lld\n", i, number, static_cast<long long>(nanos));
    }
    std::fclose(out);
  }

 private:
  void StartLine(PortStream& port) {
    if (start_requested && port.next == 0) port.next = 1;
    port.number = port.next >= 1 && port.next <= options_.lines ? port.next++ : 0;
    port.line = (port.number ? NumberedLine(port.number) : std::string(kFillerLine)) + "\r\n";
    port.sent = 0;
  }

  // The port's byte for the slot that begins at Now, unless its reader has left the
  // terminal full: then the port's stream waits, as a line would with flow control. With
  // --every, a port whose line is over stays silent until the next one is due, and begins it
  // in the slot nearest that time. Each line is due a period after the one before was due,
  // not after it began, so the rounding to slots does not add up over the lines; a port a
  // whole period behind (a full terminal, a stall) starts its schedule again from now.
  void SendByte(PortStream& port, int64_t now) {
    if (!port.pty->Pump(LinkedPty::Clock::now(), true)) return;
    if (port.sent == port.line.size()) {
      if (every_ != 0) {
        if (now + slot_ / 2 < port.next_due) return;
        if (now - port.next_due >= every_) port.next_due = now;
        port.next_due += every_;
      }
      StartLine(port);
    }
    const char byte = port.line[port.sent];
    if (byte == '\r' && port.number) port.stamps.emplace_back(port.number, MonotonicNanos());
    port.pty->Offer(std::string_view(&port.line[port.sent], 1));
    ++port.sent;
  }

  // Whole lines in batches, so the feeder is never what the reader waits for. One filler
  // line ends the numbered run, and the port falls silent: a reader that keeps only the
  // newest readings keeps those of the run.
  void RunFlatOut(PortStream& port) {
    std::string batch;
    bool run_over = false;
    while (!stop_requested) {
      while (batch.size() < kBatchBytes && !run_over) {
        StartLine(port);
        batch += port.line;
        run_over = port.number == 0 && port.next > options_.lines;
      }
      port.pty->Offer(batch);
      batch.clear();
      while (!stop_requested &&
             !port.pty->Pump(LinkedPty::Clock::now() + std::chrono::seconds(1), !run_over)) {
      }
    }
  }

  static constexpr std::size_t kBatchBytes = 4096;
  const FeederOptions& options_;
  const int64_t slot_;   // nanoseconds a byte takes at the baud rate
  const int64_t every_;  // nanoseconds; 0: lines back to back
  std::vector<PortStream> ports_;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const FeederOptions options = ParseOptions(argc, argv);
    InstallSignalHandlers();
    Feeder feeder(options);
    feeder.Run();
    feeder.WriteStamps();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "bench-hub-feeder: " << error.what() << '\n';
    return 1;
  }
}
