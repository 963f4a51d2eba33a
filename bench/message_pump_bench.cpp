// The window's side of each character: one pass of the message pump with the indicator
// window up and idle, and the label taking a new reading.

#include <benchmark/benchmark.h>

#include <string>

#include "shown_window.h"
#include "sysutils.h"

namespace {

void ProcessMessages(benchmark::State& State) {
  ShownWindow();
  for (auto _ : State) Application->ProcessMessages();
}

// As the read loop shows each line: the bytes become text and the label takes it; with
// Pass, the next pass of the pump then draws it.
void ShowReading(benchmark::State& State, bool Pass) {
  TForm1& Window = ShownWindow();
  const std::string Readings[] = {"WN001.250kg", "WN001.255kg"};
  size_t Next = 0;
  for (auto _ : State) {
    Window.lblWeight->SetCaption(AnsiToUtf8(Readings[Next]));
    Next ^= 1;
    if (Pass) Application->ProcessMessages();
  }
}

}  // namespace

BENCHMARK(ProcessMessages)->Name("Window/process_messages")->UseRealTime();
BENCHMARK_CAPTURE(ShowReading, set_caption, false)->Name("Window/set_caption")->UseRealTime();
BENCHMARK_CAPTURE(ShowReading, set_caption_then_pass, true)
    ->Name("Window/set_caption_then_pass")
    ->UseRealTime();
