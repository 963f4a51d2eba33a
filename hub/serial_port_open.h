#pragma once
// Opening and closing a scale's serial port on the hub's event loop, per system.

#include <string>
#include <system_error>

#include "asio.h"
#include "line_settings.h"

namespace hub {

// Opens Path exclusively with Settings into Port. The error is the system's.
std::error_code OpenSerialPort(asio::serial_port& port, const std::string& path,
                               const LineSettings& settings);
// Closes Port, giving the device back for anyone to open.
void CloseSerialPort(asio::serial_port& port);

}  // namespace hub
