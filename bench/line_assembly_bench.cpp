// Line assembly and speed-text conversion on their own, without a device or a window.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "line_reader.h"
#include "sysutils.h"

namespace {

// Plays the same bytes over and over; every byte is already waiting.
class ReplayDevice : public IODevice {
 public:
  explicit ReplayDevice(std::string Stream) : FStream(std::move(Stream)) {}

  int32_t Read(void* Buffer, int32_t Count) override {
    auto* Bytes = static_cast<char*>(Buffer);
    for (int32_t I = 0; I < Count; ++I) {
      Bytes[I] = FStream[FNext];
      FNext = FNext + 1 == FStream.size() ? 0 : FNext + 1;
    }
    return Count;
  }
  int32_t InputCount() override { return static_cast<int32_t>(FStream.size()); }
  int32_t Write(const void*, int32_t Count) override { return Count; }
  void Open() override {}
  void Close() override {}
  int32_t WaitForAny(int32_t) override { return InputCount(); }
  void SetParams(const DeviceParams&) override {}

 private:
  std::string FStream;
  std::size_t FNext = 0;
};

void AssembleLines(benchmark::State& State, const std::string& Stream) {
  ReplayDevice Device(Stream);
  std::string Line;
  for (auto _ : State) {
    ReadIndicatorLine(Device, Line, [] { return true; });
    benchmark::DoNotOptimize(Line);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Stream.size()));
}

void ConvertSpeed(benchmark::State& State, const std::string& Text) {
  for (auto _ : State) {
    try {
      benchmark::DoNotOptimize(StrToInt(Text));
    } catch (const EConvertError& Error) {
      benchmark::DoNotOptimize(Error.what());
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(AssembleLines, reading, std::string("WN001.250kg\r\n"));
// 101 characters empty the line, which then starts again.
BENCHMARK_CAPTURE(AssembleLines, overlong, std::string(101, 'A') + "WN001.250kg\r\n");

BENCHMARK_CAPTURE(ConvertSpeed, decimal, std::string("9600"));
BENCHMARK_CAPTURE(ConvertSpeed, signed_blanks, std::string("  +115200"));
BENCHMARK_CAPTURE(ConvertSpeed, hex, std::string("0x3E800"));
BENCHMARK_CAPTURE(ConvertSpeed, not_a_number, std::string("abc"));
