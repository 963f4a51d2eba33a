#include "hub/serve/csv_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "hub/reading_format.h"

namespace hub::serve {
namespace {

constexpr std::int64_t kReportEvery_us = 60'000'000;

// The header before the inferred column was added at the end.
constexpr std::string_view kHeaderWithoutInferred =
    "scale,time,raw,value,text,decimals,unit,kind,stable,status,repeats\n";

// Whether the file, open for reading, starts with that header.
bool BegunWithoutInferred(std::FILE* file) {
  char first[kHeaderWithoutInferred.size() + 2] = {};
  std::fseek(file, 0, SEEK_SET);
  return std::fgets(first, sizeof first, file) && std::string_view(first) == kHeaderWithoutInferred;
}

}  // namespace

CsvLog::CsvLog(std::string directory, std::FILE* report, FileSyncer::Sync sync)
    : directory_(std::move(directory)),
      report_(report),
      syncer_(std::move(sync),
              [this](const std::string& scale, const std::string& path, const std::string& reason) {
                SyncProblem(scale, path, reason);
              }) {}

CsvLog::~CsvLog() {
  for (auto& [name, log] : files_) Close(log);
}

void CsvLog::OnReading(const ScaleChannel&, const scale::Reading& reading) { Append(reading); }

std::string CsvLog::PathFor(const scale::Reading& reading) const {
  const std::string date = FormatUtcMicroseconds(reading.time_us).substr(0, 10);
  return (std::filesystem::path(directory_) / (reading.scale + "-" + date + ".csv")).string();
}

void CsvLog::Append(const scale::Reading& reading) {
  ScaleFile& log = files_[reading.scale];
  const std::string path = PathFor(reading);
  std::error_code ignored;
  // A new day, or the file (or its directory) removed under the open handle: writing on
  // would go nowhere anyone can read.
  if (log.file && (log.path != path || !std::filesystem::exists(path, ignored))) Close(log);
  if (!log.file && !Open(log, reading.scale, path)) {
    Problem(reading.scale, log, reading.time_us, path + ": " + std::strerror(errno));
    return;
  }
  std::string row = ToCsvRow(reading);
  // Inferred's names hold no comma: the last comma starts its column.
  if (log.without_inferred) row.erase(row.rfind(','));
  row += '\n';
  // By length: no byte of a row may end it early.
  if (std::fwrite(row.data(), 1, row.size(), log.file) != row.size() ||
      std::fflush(log.file) != 0) {
    const std::string reason = path + ": " + std::strerror(errno);
    Close(log);
    Problem(reading.scale, log, reading.time_us, reason);
    return;
  }
  syncer_.Written(log.synced);
  if (log.failing) {
    std::fprintf(report_, "%s: log: writing again to %s\n", reading.scale.c_str(), path.c_str());
    std::fflush(report_);
    log.failing = false;
  }
}

// Opens Path for appending, making the log directory again when it was removed but its
// parent is still there, and writing the header into a new file; then hands the file to
// the syncer as well. False with errno set.
bool CsvLog::Open(ScaleFile& log, const std::string& scale, const std::string& path) {
  std::error_code error;
  const std::filesystem::path directory(directory_);
  if (!std::filesystem::exists(directory, error)) {
    const auto parent = directory.parent_path();
    if (parent.empty() || std::filesystem::exists(parent, error))
      std::filesystem::create_directory(directory, error);
  }
  std::FILE* file = std::fopen(path.c_str(), "a+b");
  if (!file) return false;
  std::string start;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  log.without_inferred = size > 0 && BegunWithoutInferred(file);
  if (size <= 0) {
    start = CsvHeader() + "\n";
  } else if (std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) != '\n') {
    start = '\n';  // ends a row that a full disk cut short
  }
  std::fseek(file, 0, SEEK_END);
  if (!start.empty() && (std::fputs(start.c_str(), file) == EOF || std::fflush(file) != 0)) {
    const int reason = errno;
    std::fclose(file);
    errno = reason;
    return false;
  }
  log.file = file;
  log.path = path;
  // A new file is synced with its directory, where it has just been made.
  log.synced = syncer_.Add(file, scale, path, size <= 0 ? directory_ : std::string());
  if (!start.empty()) syncer_.Written(log.synced);
  return true;
}

// The syncer syncs what was written and closes the file, off the loop. The file's buffer
// is empty by then, so closing it later writes nothing after the rows of a file opened
// meanwhile: every row was flushed, and a flush that failed dropped what it could not write
// (glibc and the Windows C library both empty the buffer).
void CsvLog::Close(ScaleFile& log) {
  if (log.file) syncer_.Close(log.synced);
  log.file = nullptr;
  log.synced = nullptr;
}

void CsvLog::Problem(const std::string& scale, ScaleFile& log, std::int64_t now_us,
                     const std::string& reason) {
  if (log.reported_us && std::llabs(now_us - *log.reported_us) < kReportEvery_us) return;
  log.reported_us = now_us;
  log.failing = true;
  std::fprintf(report_, "%s: log: %s\n", scale.c_str(), reason.c_str());
  std::fflush(report_);
}

// Once a minute per scale by the system's clock: the syncer knows no reading's time.
void CsvLog::SyncProblem(const std::string& scale, const std::string& path,
                         const std::string& reason) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(sync_reports_mutex_);
  const auto last = sync_reported_.find(scale);
  if (last != sync_reported_.end() &&
      now - last->second < std::chrono::microseconds(kReportEvery_us))
    return;
  sync_reported_[scale] = now;
  std::fprintf(report_, "%s: log: %s: not synced to the disk: %s\n", scale.c_str(), path.c_str(),
               reason.c_str());
  std::fflush(report_);
}

}  // namespace hub::serve
