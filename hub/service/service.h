#pragma once
// hub/service/ holds what runs the hub unattended: stop requests (signals, console
// controls, the Service Control Manager), the rotating log, and on Windows the service, its
// control commands, the event log and ProgramData, with their POSIX counterparts.
//
// The hub as a service of the system's. On Windows: `service install|uninstall|start|stop|
// status` for the Service Control Manager, and `serve --service`, the command it runs. Other
// systems run the hub as a service their own way (the Linux package has a systemd unit).

#include <string>

#include "hub/cli/commands.h"

namespace hub {

enum class ServiceAction { install, uninstall, start, stop, status };

// Status exits 0 when the service runs, 1 when it is stopped or not installed.
int RunServiceCommand(ServiceAction action);
// Runs `serve` for the Service Control Manager until it says stop: the configuration
// defaults to %ProgramData%\Indicator\hub.toml and the CSV log to readings\ beside it, and
// the reports go to the event log and to logs\hub.log there.
int RunServeAsService(ServeOptions options);

}  // namespace hub
