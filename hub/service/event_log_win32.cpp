#include "hub/service/event_log_win32.h"

#include "service_messages.h"
#include "hub/win32_text.h"

namespace hub {
namespace {

constexpr wchar_t kSource[] = L"indicator-hub";
constexpr wchar_t kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\indicator-hub";

}  // namespace

EventLog::EventLog() : source_(RegisterEventSourceW(nullptr, kSource)) {}

EventLog::~EventLog() {
  if (source_) DeregisterEventSource(source_);
}

void EventLog::Report(EventKind kind, const std::string& text) {
  if (!source_) return;
  const WORD type = kind == EventKind::error     ? EVENTLOG_ERROR_TYPE
                    : kind == EventKind::warning ? EVENTLOG_WARNING_TYPE
                                                 : EVENTLOG_INFORMATION_TYPE;
  const std::wstring wide = Widen(text);
  LPCWSTR strings[] = {wide.c_str()};
  ReportEventW(source_, type, 0, MSG_HUB_REPORT, nullptr, 1, 0, strings, nullptr);
}

LSTATUS InstallEventSource(const std::filesystem::path& program) {
  HKEY key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const std::wstring file = program.wstring();
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(file.c_str()),
                          static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS)
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof types);
  RegCloseKey(key);
  return status;
}

LSTATUS RemoveEventSource() {
  const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace hub
