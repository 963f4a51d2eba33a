#include "failing_close.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> Failing{-1};

}  // namespace

void FailNextCloseOf(int Fd) { Failing = Fd; }

extern "C" int close(int Fd) {
  const long Result = syscall(SYS_close, Fd);
  int Expected = Fd;
  if (Result == 0 && Failing.compare_exchange_strong(Expected, -1)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(Result);
}
