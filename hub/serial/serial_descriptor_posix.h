#pragma once
// The POSIX side of opening a serial device for the hub, kept apart from Asio because the
// kernel's termios2 (any integer speed, mark and space parity) clashes with <termios.h>.

#include <string>
#include <system_error>

#include "hub/serial/line_settings.h"

namespace hub {

// Opens Path (a terminal, nothing else) non-blocking and close-on-exec, takes it
// exclusively as the window does, and sets the line raw with Settings. Returns the
// descriptor, or -1 with Error set. Release it with ReleaseExclusiveSerialDevice
// (serial_device.h) before closing.
int OpenSerialDescriptor(const std::string& path, const LineSettings& settings,
                         std::error_code& error);

}  // namespace hub
