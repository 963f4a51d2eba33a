#pragma once
// Which device file a Windows port name stands for on this system.

#include <optional>
#include <string>

// COM<n> (also in the device-namespace form \\.\COM<n>), n a decimal number from 1 to 256
// without leading zeros, names the link com<n> in the ports directory when that exists,
// else /dev/ttyS<n-1>. Every other name stands for nothing.
std::optional<std::string> DevicePathForPortName(const std::string& PortName);

// $INDICATOR_PORTS, else $XDG_CONFIG_HOME/indicator/ports, else ~/.config/indicator/ports.
std::string PortsDirectory();
