#pragma once
// Assembles one indicator line from a device, a byte at a time.

#include <functional>
#include <string>

#include "io_device.h"

// Longest line kept: one more character empties it and assembly starts again.
constexpr size_t kLongestLine = 100;

// Reads bytes into Line until a carriage return, then takes the line feed after it.
// After each other character Yield runs, and once at the end of a line that had none;
// when it returns false reading stops there.
// Returns true when a whole line was read and reading may go on, false when Yield stopped it.
bool ReadIndicatorLine(IODevice& Port, std::string& Line, const std::function<bool()>& Yield);
