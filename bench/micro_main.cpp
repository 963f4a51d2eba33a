// The micro-benchmarks' entry: Google Benchmark's, plus closing the window before exit.

#include <benchmark/benchmark.h>

#include "shown_window.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseShownWindow();
  return 0;
}
