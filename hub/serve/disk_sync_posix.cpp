#include "hub/serve/disk_sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hub::serve {

int DescriptorOf(std::FILE* file) { return fileno(file); }

std::string SyncFileToDisk(int descriptor) {
  int result;
  do result = fdatasync(descriptor);
  while (result != 0 && errno == EINTR);
  return result == 0 ? std::string() : std::strerror(errno);
}

std::string SyncDirectoryToDisk(const std::string& directory) {
  const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::strerror(errno);
  int result;
  do result = fsync(descriptor);
  while (result != 0 && errno == EINTR);
  const int reason = errno;
  close(descriptor);
  return result == 0 ? std::string() : std::strerror(reason);
}

void NameThisThread(const char* name) {
#ifdef __linux__
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

}  // namespace hub::serve
