/*
 * Asks Windows for the DNS host name; size comes back without the terminating zero, so it is the
 * string's length.
 */
#include "hub/records/host_name.h"

#include <windows.h>

#include "hub/win32_text.h"

namespace hub::records {

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
  return Narrow(std::wstring(name, size));
}

}  // namespace hub::records
