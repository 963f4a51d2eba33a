#pragma once
// What /proc tells of a process's use of the machine, to show that a scenario repeated many
// times leaves no descriptor or memory behind.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

inline std::string ProcDirectory(pid_t pid) { return "/proc/" + std::to_string(pid); }

inline int OpenDescriptorCount(pid_t pid = getpid()) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(ProcDirectory(pid) + "/fd"))
    ++count;
  return count;
}

// VmRSS, or with field "VmHWM" the peak, in kB.
inline long ResidentKb(pid_t pid = getpid(), const std::string& field = "VmRSS") {
  std::ifstream status(ProcDirectory(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The processor time it has used, user and system, in clock ticks.
inline long CpuTicks(pid_t pid) {
  std::ifstream stat(ProcDirectory(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command's name
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;  // state ... cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}
