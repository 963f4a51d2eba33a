#pragma once
// Handles of open serial lines. A handle is a number this table gave out, never a raw
// descriptor: zero, the invalid value and closed handles name nothing, so a stray close
// cannot reach stdin or another file. Numbers are not reused.

#include <memory>

#include "serial_line.h"

// Takes ownership of Line and returns its new handle.
HANDLE AddHandle(std::unique_ptr<SerialLine> Line);
// The line of an open handle, or nullptr.
std::shared_ptr<SerialLine> FindHandle(HANDLE Handle);
// Removes the handle; returns its line (nullptr if the handle was not open).
std::shared_ptr<SerialLine> RemoveHandle(HANDLE Handle);
