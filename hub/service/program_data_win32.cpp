#include "hub/service/program_data_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <stdexcept>

namespace hub {

std::filesystem::path ProgramDataFolder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
  std::filesystem::path path =
      SUCCEEDED(result) ? std::filesystem::path(folder) : std::filesystem::path();
  CoTaskMemFree(folder);
  if (path.empty()) throw std::runtime_error("the ProgramData folder is not known");
  return path / "Indicator";
}

}  // namespace hub
