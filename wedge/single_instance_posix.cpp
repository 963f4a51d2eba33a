/*
 * Takes an exclusive flock on a file of its own for each DISPLAY and gives the open descriptor to
 * the returned object, whose destructor closes it and so ends the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "wedge/settings.h"
#include "wedge/single_instance.h"

namespace wedge {
namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<InstanceLock> LockInstance(std::string& problem) {
  // A session is a display: a lock file for each, beside the log.
  const char* display = std::getenv("DISPLAY");
  std::string name = display ? display : "";
  // DISPLAY :0 gives wedge:0.lock; a slash left in would name a subfolder.
  for (char& c : name)
    if (c == '/') c = '_';
  const std::filesystem::path folder = std::filesystem::path(DefaultLogPath()).parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string path = (folder / ("wedge" + name + ".lock")).string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::make_unique<InstanceLock>();  // no telling: it runs
  // LOCK_NB fails at once instead of waiting. The kernel drops the lock when its holder dies, so a
  // leftover file blocks nobody.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    problem = "another indicator-wedge runs on this desktop already (" + path + ")";
    return nullptr;
  }
  return std::make_unique<FileLock>(fd);
}

}  // namespace wedge
