#pragma once
// What the hub asks of the kernel for a line: kept as a pure function over termios2 so
// that settings a pseudo-terminal silently ignores (data bits, parity) can still be checked.

#include <asm/termbits.h>

#include "hub/serial/line_settings.h"

namespace hub {

// Makes Tio a raw, 8-bit clean line with Settings, keeping what Settings do not cover.
void ApplyToTermios2(const LineSettings& settings, termios2& tio);

}  // namespace hub
