// One byte at a time from a pseudo-terminal, as the read loop takes them: through the
// serial port (a wait for one byte, then a read), against the two system calls for each
// byte that a port without an input queue of its own would make. The indicator's lines
// are written a queue's worth at a time, outside the timing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "com_port.h"
#include "numbered_lines.h"

namespace {

// A pseudo-terminal linked as COM1 in a private ports directory.
class IndicatorLine {
 public:
  IndicatorLine() {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
      throw std::runtime_error("no pseudo-terminal");
    const std::string SlavePath = ptsname(FMaster);
    // Held open to count what the kernel holds, whoever reads it.
    FSlave = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    char Dir[] = "/tmp/indicator-bench-XXXXXX";
    termios Raw;
    if (FSlave < 0 || tcgetattr(FSlave, &Raw) != 0 || !mkdtemp(Dir))
      throw std::runtime_error("no terminal or ports directory");
    cfmakeraw(&Raw);  // as a serial line: no echo, no line editing
    tcsetattr(FSlave, TCSANOW, &Raw);
    FPortsDir = Dir;
    std::filesystem::create_symlink(SlavePath, FPortsDir + "/com1");
    setenv("INDICATOR_PORTS", Dir, 1);
    for (uint32_t N = 1; FBatch.size() < kComQueueSize; ++N) FBatch += NumberedLine(N) + "\r\n";
    FBatch.resize(kComQueueSize);
  }
  ~IndicatorLine() {
    close(FSlave);
    close(FMaster);
    std::filesystem::remove_all(FPortsDir);
  }

  int Slave() const { return FSlave; }
  int BatchSize() const { return static_cast<int>(FBatch.size()); }

  // Sends a batch and returns once the kernel has it all ready to be read.
  void SendBatch() const {
    if (write(FMaster, FBatch.data(), FBatch.size()) != static_cast<ssize_t>(FBatch.size()))
      throw std::runtime_error("short write to the pseudo-terminal");
    int Waiting = 0;
    while (ioctl(FSlave, FIONREAD, &Waiting) == 0 && Waiting < BatchSize()) usleep(100);
  }

 private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FPortsDir;
  std::string FBatch;
};

// Runs TakeByte once per iteration, sending a new batch outside the timing whenever the
// last one has been taken.
template <class Take>
void TakeBytes(benchmark::State& State, const IndicatorLine& Line, Take&& TakeByte) {
  int Left = 0;
  for (auto _ : State) {
    if (Left == 0) {
      State.PauseTiming();
      Line.SendBatch();
      Left = Line.BatchSize();
      State.ResumeTiming();
    }
    TakeByte();
    --Left;
  }
  State.SetBytesProcessed(State.iterations());
}

void ThroughComPort(benchmark::State& State) {
  IndicatorLine Line;
  ComPort Port;
  Port.SetParams(ComParam("COM1", 9600));
  Port.Open();
  char Byte = 0;
  TakeBytes(State, Line, [&] {
    Port.WaitFor(1, 100);
    Port.Read(&Byte, 1);
  });
  Port.Close();
}

void CountThenReadSystemCalls(benchmark::State& State) {
  IndicatorLine Line;
  char Byte = 0;
  TakeBytes(State, Line, [&] {
    int Waiting = 0;
    benchmark::DoNotOptimize(ioctl(Line.Slave(), FIONREAD, &Waiting));
    benchmark::DoNotOptimize(read(Line.Slave(), &Byte, 1));
  });
}

}  // namespace

BENCHMARK(ThroughComPort)->Name("PortByte/com_port_queue");
BENCHMARK(CountThenReadSystemCalls)->Name("PortByte/count_then_read_syscalls");
