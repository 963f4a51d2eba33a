#include "descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> Found;
  DIR* Dir = opendir("/proc/self/fd");
  if (!Dir) throw std::runtime_error("cannot list /proc/self/fd");
  const int Own = dirfd(Dir);  // the listing's own descriptor is no part of the count
  while (const dirent* Entry = readdir(Dir)) {
    if (Entry->d_name[0] == '.') continue;
    const int Fd = std::atoi(Entry->d_name);
    if (Fd == Own) continue;
    char Target[PATH_MAX];
    const std::string Link = std::string("/proc/self/fd/") + Entry->d_name;
    const ssize_t Length = readlink(Link.c_str(), Target, sizeof Target);
    Found[Fd] = Length < 0 ? "?" : std::string(Target, static_cast<size_t>(Length));
  }
  closedir(Dir);
  return Found;
}

int DescriptorsOn(const std::string& Path) {
  int Count = 0;
  for (const auto& [Fd, Target] : OpenDescriptors()) Count += Target == Path;
  return Count;
}

std::string NewDescriptors(const std::map<int, std::string>& Before,
                           const std::map<int, std::string>& After) {
  std::string Listed;
  for (const auto& [Fd, Target] : After) {
    const auto Was = Before.find(Fd);
    if (Was == Before.end() || Was->second != Target)
      Listed += std::to_string(Fd) + " -> " + Target + "\n";
  }
  return Listed;
}
