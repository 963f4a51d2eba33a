#pragma once
// The name the Service Control Manager, `sc` and `net start` know the hub's service by.

namespace hub {

inline constexpr wchar_t kServiceName[] = L"indicator-hub";

}  // namespace hub
