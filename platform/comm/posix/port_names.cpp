#include "port_names.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace {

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
  std::string_view Name = PortName;
  if (Name.starts_with("\\\\.\\")) Name.remove_prefix(4);
  const auto Number = ComPortNumber(Name);
  if (!Number) return std::nullopt;
  std::string Link = PortsDirectory() + "/com" + std::to_string(*Number);
  struct stat Info;
  if (lstat(Link.c_str(), &Info) == 0) return Link;
  return "/dev/ttyS" + std::to_string(*Number - 1);
}
