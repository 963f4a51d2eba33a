#pragma once
// Every reading appended to DIR/NAME-YYYY-MM-DD.csv (the UTC date of the reading), one
// file per scale per day. Each row is written and flushed to the system as its reading
// arrives, so a crash of the hub loses nothing already received; a thread of the log's
// own then syncs the files to the disk (fdatasync, FlushFileBuffers), each at most once a
// second and the loop never waiting, so a power cut loses at most the rows of the last
// second or so (a second, and whatever a slow disk still takes to sync them). A file
// closed (a new day, the file removed) is synced before it is let go, and on stop every
// row written is synced before the log is gone.
//
// A write that fails (a full disk, a removed directory) is tried again with the next
// reading and reported at most once a minute per scale; so is a sync that fails. Neither
// stops the hub.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "hub/hub.h"
#include "hub/serve/disk_sync.h"
#include "hub/serve/file_syncer.h"

namespace hub::serve {

class CsvLog : public Consumer {
 public:
  // Problems go to Report as "NAME: log: REASON". Sync forces a file to the disk (the
  // system's call, or a test's).
  explicit CsvLog(std::string directory, std::FILE* report = stderr,
                  FileSyncer::Sync sync = SyncFileToDisk);
  ~CsvLog() override;
  CsvLog(const CsvLog&) = delete;
  CsvLog& operator=(const CsvLog&) = delete;

  void OnReading(const ScaleChannel& scale, const scale::Reading& reading) override;
  void OnStateChange(const ScaleChannel&) override {}

  // Appends Reading to its scale's file; the reading's own time picks the file and is the
  // clock of the once-a-minute rule.
  void Append(const scale::Reading& reading);

  // The file Reading belongs in.
  std::string PathFor(const scale::Reading& reading) const;

 private:
  struct ScaleFile {
    std::FILE* file = nullptr;
    FileSyncer::File* synced = nullptr;  // the same file in the syncer's care
    std::string path;
    std::optional<std::int64_t> reported_us;  // when a problem was last reported
    bool failing = false;
    // The file was begun by a hub whose rows ended at repeats: its rows stay that long.
    bool without_inferred = false;
  };

  bool Open(ScaleFile& log, const std::string& scale, const std::string& path);
  void Close(ScaleFile& log);
  void Problem(const std::string& scale, ScaleFile& log, std::int64_t now_us,
               const std::string& reason);
  // On the syncer's thread.
  void SyncProblem(const std::string& scale, const std::string& path, const std::string& reason);

  const std::string directory_;
  std::FILE* const report_;
  std::map<std::string, ScaleFile> files_;
  std::mutex sync_reports_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> sync_reported_;  // by scale
  FileSyncer syncer_;  // last: gone first, after syncing everything written
};

}  // namespace hub::serve
