// bench-bulk-reader: the ceiling for reading the stream, as `cat` reads: large blocking
// reads, lines split in memory. Tallies the numbered run like the other readers.
//
// Usage: bench-bulk-reader DEVICE
// Prints "ready" after its first whole line, then the tally as JSON once the run is over.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "line_tally.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench-bulk-reader DEVICE\n";
    return 2;
  }
  const int Fd = open(argv[1], O_RDONLY | O_NOCTTY | O_CLOEXEC);
  termios Line;
  if (Fd < 0 || tcgetattr(Fd, &Line) != 0) {
    std::cerr << "bench-bulk-reader: " << argv[1] << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  cfmakeraw(&Line);
  tcsetattr(Fd, TCSANOW, &Line);
  tcflush(Fd, TCIFLUSH);  // as a port's open empties its queue

  LineTally Tally(10000, false);
  std::string Partial;
  bool Ready = false;
  char Buffer[65536];
  while (!Tally.Finished()) {
    const ssize_t Got = read(Fd, Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) {
      std::cerr << "bench-bulk-reader: the line closed\n";
      return 1;
    }
    const int64_t Now = MonotonicNanos();
    std::size_t Start = 0;
    for (std::size_t I = 0; I < static_cast<std::size_t>(Got); ++I) {
      if (Buffer[I] != '\n') continue;
      Partial.append(Buffer + Start, I - Start);
      if (!Partial.empty() && Partial.back() == '\r') Partial.pop_back();
      if (!Ready) {
        std::cout << "ready" << std::endl;
        Ready = true;
      }
      if (Tally.Add(Partial, Now)) break;
      Partial.clear();
      Start = I + 1;
    }
    if (!Tally.Finished()) Partial.append(Buffer + Start, static_cast<std::size_t>(Got) - Start);
  }
  std::cout << Tally.Summary() << std::endl;
  return 0;
}
