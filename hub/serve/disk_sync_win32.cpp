#include "hub/serve/disk_sync.h"

#include <io.h>
#include <windows.h>

#include "hub/win32_text.h"

namespace hub::serve {

int DescriptorOf(std::FILE* file) { return _fileno(file); }

std::string SyncFileToDisk(int descriptor) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE) return SystemMessage(ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(handle)) return SystemMessage(GetLastError());
  return {};
}

std::string SyncDirectoryToDisk(const std::string&) { return {}; }

void NameThisThread(const char*) {}

}  // namespace hub::serve
