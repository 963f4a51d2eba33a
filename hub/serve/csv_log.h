#pragma once
// Every reading appended to DIR/NAME-YYYY-MM-DD.csv (the UTC date of the reading), one
// file per scale per day, flushed line by line so that a crash loses nothing already
// received. A write that fails (a full disk, a removed directory) is tried again with the
// next reading and reported at most once a minute per scale; it never stops the hub.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "hub/hub.h"

namespace hub::serve {

class CsvLog : public Consumer {
 public:
  // Problems go to Report as "NAME: log: REASON".
  explicit CsvLog(std::string directory, std::FILE* report = stderr);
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
    std::string path;
    std::optional<std::int64_t> reported_us;  // when a problem was last reported
    bool failing = false;
  };

  bool Open(ScaleFile& log, const std::string& path);
  void Close(ScaleFile& log);
  void Problem(const std::string& scale, ScaleFile& log, std::int64_t now_us,
               const std::string& reason);

  const std::string directory_;
  std::FILE* const report_;
  std::map<std::string, ScaleFile> files_;
};

}  // namespace hub::serve
