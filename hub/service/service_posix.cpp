#include <cstdio>

#include "hub/service/service.h"

namespace hub {
namespace {

int WindowsOnly() {
  std::fprintf(stderr,
               "indicator-hub: the service commands are for Windows; here the package "
               "runs the hub as the systemd service indicator-hub.service\n");
  return static_cast<int>(ExitCode::usage);
}

}  // namespace

int RunServiceCommand(ServiceAction) { return WindowsOnly(); }
int RunServeAsService(ServeOptions) { return WindowsOnly(); }

}  // namespace hub
