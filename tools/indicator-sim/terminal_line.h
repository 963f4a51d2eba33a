#pragma once
// The line settings the simulated device was made for, and what it sends when the program
// at the other end set the port otherwise: on a real line, a UART at the wrong speed or
// framing receives garbage.

#include <string>
#include <string_view>

// A line as --line gives it: 9600:8N1, 19200:7E1, 4800:8N2.
struct SimLine {
  unsigned Speed = 9600;
  int DataBits = 8;
  char Parity = 'N';      // N, O, E, M or S
  bool LongStop = false;  // 1.5 or 2 stop bits

  bool operator==(const SimLine&) const = default;
};

// Whether the program has set Terminal (a descriptor of the terminal side) as Line says, as
// far as a pseudo-terminal keeps it: the speed, the stop bits and which parity. The kernel
// keeps every pseudo-terminal at 8 data bits without parity, so those two are not seen.
bool TerminalMatches(int Terminal, const SimLine& Line);

// Bytes as a reader set wrong makes of them: as many, each changed, none of them a line end.
std::string Garbled(std::string_view Bytes);
