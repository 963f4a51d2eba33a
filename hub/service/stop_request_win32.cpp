#include <windows.h>

#include <mutex>

#include "hub/service/stop_request.h"

namespace hub {

struct StopRequest::Impl {
  asio::io_context& io;
  std::function<void()> stop;
  bool done = false;  // touched on the loop only
};

namespace {

// The console's control events and the service's controls come on threads of their own;
// each posts the stop to the loop of the one command that runs.
std::mutex mutex;
StopRequest::Impl* current = nullptr;
bool asked = false;

// With the mutex held, and Current set.
void PostStop() {
  StopRequest::Impl* impl = current;
  asio::post(impl->io, [impl] {
    if (impl->done) return;
    impl->done = true;
    impl->stop();
  });
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      RequestStop();
      return TRUE;
    default:
      // Logoff and shutdown also reach a service's process: the SCM's controls say when
      // the service itself is to stop.
      return FALSE;
  }
}

}  // namespace

StopRequest::StopRequest(asio::io_context& io, std::function<void()> stop)
    : impl_(new Impl{io, std::move(stop)}) {
  std::lock_guard lock(mutex);
  current = impl_.get();
  // A program started in a new process group has Ctrl-C turned off; a user's Ctrl-C must
  // still end it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  if (asked) PostStop();
}

StopRequest::~StopRequest() {
  {
    std::lock_guard lock(mutex);
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    current = nullptr;
  }
}

void RequestStop() {
  std::lock_guard lock(mutex);
  asked = true;
  if (current) PostStop();
}

}  // namespace hub
