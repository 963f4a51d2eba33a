#include "private_ports_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

struct PortsDirectory {
  PortsDirectory() {
    char Template[] = "/tmp/indicator-ports-XXXXXX";
    if (!mkdtemp(Template))
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    Path = Template;
    setenv("INDICATOR_PORTS", Template, 1);
  }
  ~PortsDirectory() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  std::string Path;
};

}  // namespace

const std::string& PrivatePortsDirectory() {
  static const PortsDirectory Dir;
  return Dir.Path;
}
