// bench-record-store: the records' store alone, as the hub's writer thread runs it. Appends
// records one after another through RecordStore::Append (one transaction each, WAL,
// synchronous=FULL, the hash and the signature made in it) with the key pair beside the
// database, made at the first run as the hub makes it: the records are the hub's own, and
// `indicator-hub records verify` checks them. Each record holds what a capture of an
// ST,GS,+0001.250kg frame holds.
//
// Usage: bench-record-store --db FILE --records N [--scales S] [--port PREFIX]
// Appends N records to FILE (made when missing), their scales s1 to sS in turn, each scale's
// port PREFIX followed by its number; then prints one line of JSON: the records appended,
// the seconds they took, the milliseconds of each append (p50, p99, max) and the process's
// CPU seconds over the appends.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "hub/records/record.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"
#include "version.h"

namespace {

using namespace hub::records;

struct Options {
  std::string database;
  long records = 0;
  long scales = 1;
  std::string port = "/dev/pts/";
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "bench-record-store: %s\nUsage: bench-record-store --db FILE --records N "
               "[--scales S] [--port PREFIX]\n",
               problem.c_str());
  std::exit(2);
}

long Count(std::string_view option, const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 1) Usage(std::string(option) + ": a count of 1 or more");
  return value;
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) Usage(std::string(option) + " needs a value");
    const char* value = argv[++i];
    if (option == "--db") options.database = value;
    else if (option == "--records") options.records = Count(option, value);
    else if (option == "--scales") options.scales = Count(option, value);
    else if (option == "--port") options.port = value;
    else Usage("unknown option " + std::string(option));
  }
  if (options.database.empty() || !options.records) Usage("--db and --records are needed");
  return options;
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What Records::Capture drafts from a reading of an ST,GS,+0001.250kg frame.
Record Draft(const Options& options, long index) {
  const long scale = index % options.scales + 1;
  Record record;
  record.hub = "bench";
  record.version = kIndicatorVersion;
  record.scale = "s" + std::to_string(scale);
  record.port = options.port + std::to_string(scale);
  record.format = "st";
  record.time_us = NowUs();
  record.value = 1.25;
  record.text = "1.250";
  record.decimals = 3;
  record.unit = "kg";
  record.kind = "gross";
  record.status = "ok";
  record.stable = true;
  record.raw = "ST,GS,+0001.250kg";
  record.ref = "bench " + std::to_string(index + 1);
  return record;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
  return values[std::min(values.size() - 1, at)];
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  try {
    const RecordKey key = RecordKey::BesideDatabase(options.database);
    RecordStore store(options.database, RecordStore::Mode::write);
    std::vector<double> append_ms;
    append_ms.reserve(static_cast<std::size_t>(options.records));
    const double cpu_start = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < options.records; ++i) {
      Record draft = Draft(options, i);
      const auto before = std::chrono::steady_clock::now();
      store.Append(std::move(draft), key);
      append_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu_start;
    std::printf(
        "{\"records\": %ld, \"seconds\": %.6f, \"cpu_s\": %.6f, \"append_ms\": "
        "{\"p50\": %.4f, \"p99\": %.4f, \"max\": %.4f}}\n",
        options.records, seconds, cpu, Percentile(append_ms, 0.5), Percentile(append_ms, 0.99),
        *std::max_element(append_ms.begin(), append_ms.end()));
    return 0;
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "bench-record-store: %s\n", problem.what());
    return 1;
  }
}
