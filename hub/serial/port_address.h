#pragma once
// A scale's port as the user names it: a system name ("COM5", "/dev/ttyUSB0", a by-id
// path, COMn through the ports directory on Linux), or "usb:VID:PID[:SERIAL]", which finds
// an adapter again under whatever name it comes back.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hub/serial/port_list.h"

namespace hub {

struct UsbAddress {
  std::string vid, pid, serial;  // lower-case hex; serial empty: any
};

// Nothing when Port is not a usb: address; throws std::invalid_argument when it is one
// that is malformed.
std::optional<UsbAddress> ParseUsbAddress(const std::string& port);

// The device to open for Port now, or nothing, with Problem saying why.
std::optional<std::string> LocatePort(const std::string& port, std::string& problem);
// The same, choosing a usb: address among Ports.
std::optional<std::string> LocatePort(const std::string& port, const std::vector<PortInfo>& ports,
                                      std::string& problem);

}  // namespace hub
