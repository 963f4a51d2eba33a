#include <windows.h>

#include <string>

#include "wedge/autostart.h"

namespace wedge {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"indicator-wedge";

std::string Failure(const char* what, LSTATUS status) {
  return std::string(what) + " (error " + std::to_string(status) + ")";
}

// Whether the installer made the wedge start at every user's logon (the machine's Run key).
bool StartedForEveryone() {
  wchar_t command[1024];
  DWORD size = sizeof command;
  return RegGetValueW(HKEY_LOCAL_MACHINE, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, command,
                      &size) == ERROR_SUCCESS;
}

}  // namespace

bool SetAutostart(bool on, std::string& said) {
  // One entry, or the wedge would start twice at logon.
  if (StartedForEveryone()) {
    said = on ? "started at logon already, for every user of this computer (the installer's "
                "choice)"
              : "started at logon for every user of this computer (the installer's choice): "
                "run the installer again to change that";
    return on;
  }
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    said = Failure("your Run key cannot be opened", status);
    return false;
  }
  if (on) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    const std::wstring command = L"\"" + std::wstring(path, length) + L"\"";
    status = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    said = status == ERROR_SUCCESS ? "started at logon from now on (HKCU\\...\\Run\\indicator-wedge)"
                                   : Failure("the Run entry cannot be written", status);
  } else {
    status = RegDeleteValueW(key, kValue);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    said = status == ERROR_SUCCESS ? "not started at logon any more"
                                   : Failure("the Run entry cannot be removed", status);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace wedge
