#pragma once
// The Windows event log under the source "indicator-hub" (Application log): the service's
// errors and state changes, for the administrator's usual tools.

#include <windows.h>

#include <filesystem>
#include <string>

namespace hub {

enum class EventKind { information, warning, error };

class EventLog {
 public:
  EventLog();
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  void Report(EventKind kind, const std::string& text);

 private:
  HANDLE source_;
};

// The source's entry in the registry, naming Program as the file of its message texts.
// Both return the system's error code, ERROR_SUCCESS when done.
LSTATUS InstallEventSource(const std::filesystem::path& program);
LSTATUS RemoveEventSource();

}  // namespace hub
