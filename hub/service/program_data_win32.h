#pragma once
// Where the service keeps its files: %ProgramData%\Indicator (C:\ProgramData\Indicator),
// holding hub.toml, the CSV log readings\ and the service's own log logs\.

#include <filesystem>

namespace hub {

std::filesystem::path ProgramDataFolder();
inline std::filesystem::path DefaultServiceConfig() { return ProgramDataFolder() / "hub.toml"; }

}  // namespace hub
