#pragma once
// A POSIX serial device as the window's comm layer and the hub both open it: exclusively,
// and as a raw, 8-bit clean line. Linux builds only.

#include <string>

// The kernel's (<asm/termbits.h>): any integer speed. Declared only, so that files that
// include the C library's <termios.h>, which clashes with it, can still release a device.
struct termios2;

// Opens Path, which must be a character device and a terminal: read/write, non-blocking,
// close-on-exec, not as the controlling terminal. Then takes it exclusively: an flock,
// which holds against root too, and the terminal's exclusive mark for openers that do not
// lock. Current receives the line's settings. Returns the descriptor, or -1 with errno set
// (EBUSY: another opener holds the device).
int OpenExclusiveSerialDevice(const std::string& Path, termios2& Current);
// Clears the exclusive mark before the descriptor is closed: the mark belongs to the
// device and would otherwise outlive the descriptor while the device's other end stays open.
void ReleaseExclusiveSerialDevice(int Fd);

// Makes Tio a raw line of DataBits (5 to 8) bits a character: every byte passes unchanged,
// nothing is echoed or interpreted, no parity, one stop bit, no flow control, and a read
// returns once a byte has come. Callers add their parity, stop bits, flow and speed.
void MakeRawLine(termios2& Tio, unsigned DataBits);
