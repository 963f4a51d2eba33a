/*
 * Creates the key folder, writes new files under a mode chosen by secret, and looks at a file's
 * group and other bits.
 */
#include "hub/records/key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hub/records/record_key.h"

namespace hub::records {

std::filesystem::path FilePath(const std::string& utf8) { return utf8; }

void MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw RecordsError(folder.string() + ": cannot be made: " + error.message());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

bool WriteNewFile(const std::string& path, const std::string& bytes, bool secret) {
  const mode_t mode = secret ? 0600 : 0644;
  // O_EXCL makes the test for an existing file and its creation one step, so a key already there
  // is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw RecordsError(path + ": " + std::strerror(errno));
  }
  ::fchmod(fd, mode);  // whatever the umask left
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                       ::fsync(fd) == 0;
  // Kept before close and unlink, which may set errno themselves.
  const int error = errno;
  ::close(fd);
  // A part-written file left behind would make the next try return false.
  if (!written) {
    ::unlink(path.c_str());
    throw RecordsError(path + ": " + std::strerror(error));
  }
  return true;
}

std::string OthersMayRead(const std::string& path) {
  struct stat status {};
  // Mode 0640 & 077 leaves 040 and is reported; 0600 leaves 0.
  if (::stat(path.c_str(), &status) == 0 && (status.st_mode & 077))
    return "others than its owner may read it: make it mode 0600";
  return {};
}

}  // namespace hub::records
