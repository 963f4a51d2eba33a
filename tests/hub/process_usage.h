#pragma once
// What /proc tells of a process's use of the machine, to show that a scenario repeated many
// times leaves no descriptor or memory behind.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

inline std::string ProcDirectory(pid_t pid) { return "/proc/" + std::to_string(pid); }

inline int OpenDescriptorCount(pid_t pid = getpid()) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(ProcDirectory(pid) + "/fd")) ++count;
  return count;
}

// VmRSS, or with field "VmHWM" the peak, in kB.
inline long ResidentKb(pid_t pid = getpid(), const std::string& field = "VmRSS") {
  std::ifstream status(ProcDirectory(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}
