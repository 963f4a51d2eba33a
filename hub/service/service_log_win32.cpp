#include "hub/service/service_log_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <optional>
#include <string_view>

namespace hub {
namespace {

constexpr int kEventsPerMinute = 20;

// Which lines of the hub's report are events: a scale's state changes (not its connecting,
// nor the frame style found) and the hub's own messages.
std::optional<EventKind> EventKindOf(std::string_view line) {
  const auto colon = line.find(": ");
  if (colon == std::string_view::npos) return EventKind::warning;
  const std::string_view what = line.substr(colon + 2);
  if (what.starts_with("streaming")) return EventKind::information;
  if (what.starts_with("lost") || what.starts_with("silent")) return EventKind::warning;
  if (line.starts_with("indicator-hub: "))
    return what.starts_with("serving ") ? EventKind::information : EventKind::warning;
  return std::nullopt;
}

std::string Stamped(const std::string& line) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return stamp + line;
}

}  // namespace

ServiceLog::ServiceLog(const std::filesystem::path& folder) : file_(folder, "hub") {
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) {
    Report(EventKind::error, "cannot take over standard error, the hub's reports are lost: " +
                                 std::to_string(GetLastError()));
    return;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
  // Started without standard handles, the C library's stderr has no descriptor (-2). Windows
  // lets freopen give it one; Wine's freopen refuses such a stream, which then takes the
  // pipe's descriptor as it is.
  if (_fileno(stderr) < 0 && !std::freopen("NUL", "w", stderr)) {
#ifndef _UCRT
    stderr->_file = _dup(descriptor);
#endif
  }
  _dup2(descriptor, _fileno(stderr));
  _close(descriptor);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  reader_ = std::thread([this, read] { Drain(read); });
}

ServiceLog::~ServiceLog() {
  if (!reader_.joinable()) return;
  std::fflush(stderr);
  // The pipe's last writer closes, and its reader ends after the last line.
  const int nothing = _open("NUL", _O_WRONLY);
  _dup2(nothing, _fileno(stderr));
  _close(nothing);
  reader_.join();
}

void ServiceLog::Report(EventKind kind, const std::string& text) {
  std::lock_guard lock(mutex_);
  file_.Write(Stamped(text));
  events_.Report(kind, text);
}

void ServiceLog::Drain(HANDLE pipe) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.ends_with('\r')) line.pop_back();
      Take(line);
    }
  }
  if (!pending.empty()) Take(pending);
  CloseHandle(pipe);
}

void ServiceLog::Take(const std::string& line) {
  std::lock_guard lock(mutex_);
  file_.Write(Stamped(line));
  const auto kind = EventKindOf(line);
  if (!kind) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - minute_ >= std::chrono::minutes(1)) {
    minute_ = now;
    events_this_minute_ = 0;
  }
  ++events_this_minute_;
  if (events_this_minute_ < kEventsPerMinute) events_.Report(*kind, line);
  else if (events_this_minute_ == kEventsPerMinute)
    events_.Report(EventKind::warning, "more reports this minute are in logs\\hub.log only");
}

}  // namespace hub
