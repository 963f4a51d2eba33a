// Sleep, in a file of its own: a test program that defines its own Sleep to observe the
// pauses of the polling waits links instead of this one.
#include <sched.h>

#include <cerrno>
#include <ctime>

#include "win32_comm.h"

void Sleep(DWORD Milliseconds) {
  if (Milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec Left{static_cast<time_t>(Milliseconds / 1000),
                static_cast<long>(Milliseconds % 1000) * 1000000L};
  while (nanosleep(&Left, &Left) != 0 && errno == EINTR) {
  }
}
