#include "line_tally.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "numbered_lines.h"

namespace {

// The process's CPU time, user and system, of every thread, to the nanosecond.
double CpuSeconds() {
  timespec Used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Used);
  return static_cast<double>(Used.tv_sec) + static_cast<double>(Used.tv_nsec) / 1e9;
}

// A field of /proc/self/status in kB, such as VmRSS or VmHWM.
long StatusKb(const std::string& Field) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.starts_with(Field + ":")) return std::stol(Line.substr(Field.size() + 1));
  }
  return -1;
}

}  // namespace

int64_t MonotonicNanos() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<int64_t>(Now.tv_sec) * 1000000000 + Now.tv_nsec;
}

LineTally::Moment LineTally::Now(int64_t Nanos) { return {Nanos, CpuSeconds(), StatusKb("VmRSS")}; }

bool LineTally::Add(std::string_view Text, int64_t Nanos) {
  if (FFinished) return true;
  const auto Number = LineNumber(Text);
  if (!Number) {
    FFinished = FLines > 0;
    if (FFinished) FEnd = Now(Nanos);
    return FFinished;
  }
  if (FLines > 0 && *Number == FLastNumber) {
    ++FRepeats;
    return false;
  }
  if (FLines == 0) {
    FFirst = Now(Nanos);
  } else if (*Number > FNext) {
    FMissing += *Number - FNext;
  } else if (*Number < FNext) {
    ++FOutOfOrder;
  }
  if (FLines == 0) FFirstNumber = *Number;
  FLastNumber = *Number;
  FNext = *Number + 1;
  ++FLines;
  if (FKeepStamps) FStamps.emplace_back(*Number, Nanos);
  // Only the first and the marked lines read /proc: the rest cost no more than a time stamp.
  if (FLines == FMemoryAt) FAtMemoryMark = Now(Nanos);
  FLastNanos = Nanos;
  return false;
}

std::string LineTally::Summary() const {
  // A run cut short has no end line: then its end is now.
  const Moment End = FFinished ? FEnd : Now(FLastNanos);
  std::ostringstream Out;
  Out.precision(9);
  Out << "{\"lines\": " << FLines << ", \"first\": " << FFirstNumber
      << ", \"last\": " << FLastNumber << ", \"missing\": " << FMissing
      << ", \"out_of_order\": " << FOutOfOrder << ", \"repeats\": " << FRepeats
      << ", \"t_first_ns\": " << FFirst.Nanos << ", \"t_last_ns\": " << FLastNanos
      << ", \"cpu_first_s\": " << FFirst.CpuSeconds << ", \"cpu_end_s\": " << End.CpuSeconds
      << ", \"rss_first_kb\": " << FFirst.ResidentKb << ", \"rss_mark_lines\": " << FMemoryAt
      << ", \"rss_mark_kb\": " << (FLines >= FMemoryAt ? FAtMemoryMark.ResidentKb : -1)
      << ", \"rss_end_kb\": " << End.ResidentKb << ", \"hwm_kb\": " << StatusKb("VmHWM") << "}";
  return Out.str();
}

void LineTally::WriteStamps(const std::string& Path) const {
  std::ofstream Out(Path);
  for (const auto& [Number, Nanos] : FStamps) Out << Number << ' ' << Nanos << '\n';
  if (!Out) throw std::runtime_error("cannot write " + Path);
}
