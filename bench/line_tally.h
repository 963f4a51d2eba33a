#pragma once
// What a reader made of the numbered run: how many values came, whether any were lost or
// out of order, how many lines only repeated the value before them, when the first and the
// last value came, the process's CPU time and resident memory at those moments, and when
// each value came (for the display latency). In a stream of a new value a line, a repeat is
// a duplicated line; in a steady stream it is the indicator sending the same weight again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// CLOCK_MONOTONIC, which every process on the machine shares.
int64_t MonotonicNanos();

class LineTally {
 public:
  // MemoryAt: the line count at which resident memory is noted a second time. KeepStamps:
  // keep when each line came, which takes memory of its own as the run goes on.
  explicit LineTally(uint32_t MemoryAt, bool KeepStamps)
      : FMemoryAt(MemoryAt), FKeepStamps(KeepStamps) {}

  // Counts one line as the reader got it, without its CR LF. Returns true once the
  // numbered run is over, that is at the first other line after numbered ones. A line equal
  // to the numbered line before it counts only as a repeat.
  bool Add(std::string_view Text, int64_t Nanos);
  bool Finished() const { return FFinished; }

  // One line of JSON with the counts, times and memory figures.
  std::string Summary() const;
  // "number nanoseconds" for each numbered line, in the order they came, if kept.
  void WriteStamps(const std::string& Path) const;

 private:
  struct Moment {
    int64_t Nanos = 0;
    double CpuSeconds = 0;
    long ResidentKb = 0;
  };
  static Moment Now(int64_t Nanos);

  uint32_t FMemoryAt;
  bool FKeepStamps;
  uint32_t FLines = 0;
  uint32_t FNext = 0;  // the number expected next; 0 before the run
  uint32_t FMissing = 0;
  uint32_t FOutOfOrder = 0;
  uint32_t FRepeats = 0;
  bool FFinished = false;
  Moment FFirst, FAtMemoryMark, FEnd;
  uint32_t FFirstNumber = 0;
  uint32_t FLastNumber = 0;
  int64_t FLastNanos = 0;
  std::vector<std::pair<uint32_t, int64_t>> FStamps;
};
