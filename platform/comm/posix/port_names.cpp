#include "port_names.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace {

constexpr int kHighestComNumber = 256;

std::optional<int> ComNumber(std::string_view Name) {
  if (Name.starts_with("\\\\.\\")) Name.remove_prefix(4);
  if (!Name.starts_with("COM")) return std::nullopt;
  Name.remove_prefix(3);
  if (Name.empty() || Name.size() > 3 || Name.front() == '0') return std::nullopt;
  int Number = 0;
  for (char Digit : Name) {
    if (Digit < '0' || Digit > '9') return std::nullopt;
    Number = Number * 10 + (Digit - '0');
  }
  if (Number > kHighestComNumber) return std::nullopt;
  return Number;
}

std::string Environment(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

}  // namespace

std::string PortsDirectory() {
  if (auto Dir = Environment("INDICATOR_PORTS"); !Dir.empty()) return Dir;
  if (auto Config = Environment("XDG_CONFIG_HOME"); !Config.empty())
    return Config + "/indicator/ports";
  return Environment("HOME") + "/.config/indicator/ports";
}

std::optional<std::string> DevicePathForPortName(const std::string& PortName) {
  const auto Number = ComNumber(PortName);
  if (!Number) return std::nullopt;
  std::string Link = PortsDirectory() + "/com" + std::to_string(*Number);
  struct stat Info;
  if (lstat(Link.c_str(), &Info) == 0) return Link;
  return "/dev/ttyS" + std::to_string(*Number - 1);
}
