#pragma once
// A service has no console. While a ServiceLog lives, what the hub writes to standard error
// goes, each line with its time, to logs\hub.log (rotating), and the lines that are errors or
// state changes also to the event log.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "hub/service/event_log_win32.h"
#include "hub/service/rotating_log.h"

namespace hub {

class ServiceLog {
 public:
  explicit ServiceLog(const std::filesystem::path& folder);
  // Gives standard error back once every line written to it is logged.
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // The service's own state changes, to both logs.
  void Report(EventKind kind, const std::string& text);

 private:
  void Drain(HANDLE pipe);
  void Take(const std::string& line);

  std::mutex mutex_;
  RotatingLog file_;
  EventLog events_;
  // A hub reporting in a loop (a client failing its requests over and over) fills the file,
  // which rotates, not the event log: at most so many of its lines a minute go there.
  std::chrono::steady_clock::time_point minute_;
  int events_this_minute_ = 0;
  std::thread reader_;
};

}  // namespace hub
