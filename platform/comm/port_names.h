#pragma once
// Port names. A port is named as on Windows, "COM" and its number: the one rule, on every
// build. On Linux the name leads to a device file through the ports directory.

#include <optional>
#include <string>
#include <string_view>

// The number of a port name "COM<n>", n a decimal number from 1 to 256 without leading
// zeros; nothing for any other text (COM0, COM007, COM257, " COM1", "com1", ...).
std::optional<int> ComPortNumber(std::string_view PortName);

// Linux builds only.
// $INDICATOR_PORTS, else $XDG_CONFIG_HOME/indicator/ports, else ~/.config/indicator/ports.
std::string PortsDirectory();
// The device file a port name stands for: COM<n> (also in the device-namespace form
// \\.\COM<n>) names the link com<n> in the ports directory when that exists, else
// /dev/ttyS<n-1>. Every other name stands for nothing.
std::optional<std::string> DevicePathForPortName(const std::string& PortName);
