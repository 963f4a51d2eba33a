// A second program holding a port, as another instance would: opens COM<n> given as its
// argument, says "held" (or "failed <code>") on standard output, keeps the port until its
// standard input ends, then closes it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "com_port.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: port_holder COM<n>\n");
    return 2;
  }
  ComPort Port;
  Port.SetParams(ComParam(argv[1], 9600));
  try {
    Port.Open();
  } catch (const IODeviceException& E) {
    std::printf("failed %d\n", E.ErrorCode);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char Byte;
  while (read(STDIN_FILENO, &Byte, 1) > 0) {
  }
  Port.Close();
  return 0;
}
