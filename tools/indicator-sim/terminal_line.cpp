// The kernel's termios2 (any integer speed) clashes with <termios.h>: this file alone
// includes it.
#include "terminal_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool TerminalMatches(int Terminal, const SimLine& Line) {
  termios2 Tio;
  if (ioctl(Terminal, TCGETS2, &Tio) != 0) return false;
  // Speeds set by their code as well as with BOTHER come back as c_ospeed.
  const bool Odd = Line.Parity == 'O' || Line.Parity == 'M';
  const bool Stick = Line.Parity == 'M' || Line.Parity == 'S';
  return Tio.c_ospeed == Line.Speed && ((Tio.c_cflag & CSTOPB) != 0) == Line.LongStop &&
         ((Tio.c_cflag & PARODD) != 0) == Odd && ((Tio.c_cflag & CMSPAR) != 0) == Stick;
}

std::string Garbled(std::string_view Bytes) {
  std::string Result(Bytes);
  for (char& Byte : Result)
    Byte = static_cast<char>((static_cast<unsigned char>(Byte) ^ 0x5A) | 0x80);
  return Result;
}
