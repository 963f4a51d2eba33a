#pragma once
// Windows speaks UTF-16, the hub UTF-8; and the system's own words for an error code.

#include <windows.h>

#include <string>

namespace hub {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
// "Access is denied." for ERROR_ACCESS_DENIED, in the system's language.
std::string SystemMessage(DWORD error);

}  // namespace hub
