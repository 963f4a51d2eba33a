#include "hub/cli/port_argument.h"

#include <cstdio>
#include <stdexcept>

#include "hub/cli/commands.h"
#include "hub/serial/port_address.h"

namespace hub {

std::variant<std::string, int> PortPath(const std::string& port) {
  try {
    ParseUsbAddress(port);
  } catch (const std::invalid_argument& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::usage);
  }
  std::string problem;
  const auto path = LocatePort(port, problem);
  if (!path) {
    std::fprintf(stderr, "indicator-hub: cannot open %s: %s\n", port.c_str(), problem.c_str());
    return static_cast<int>(ExitCode::cannot_open);
  }
  return *path;
}

}  // namespace hub
