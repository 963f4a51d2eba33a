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
struct StopRequests {
  std::mutex mutex;
  StopRequest::Impl* current = nullptr;
  bool asked = false;

  // With the mutex held, and current set.
  void PostStop() {
    StopRequest::Impl* impl = current;
    asio::post(impl->io, [impl] {
      if (impl->done) return;
      impl->done = true;
      impl->stop();
    });
  }
};

// The process's one, made on first use; a stop asked for before a command runs is kept
// for it.
StopRequests& Requests() {
  static StopRequests requests;
  return requests;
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
  StopRequests& requests = Requests();
  std::lock_guard lock(requests.mutex);
  requests.current = impl_.get();
  // A program started in a new process group has Ctrl-C turned off; a user's Ctrl-C must
  // still end it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  if (requests.asked) requests.PostStop();
}

StopRequest::~StopRequest() {
  {
    StopRequests& requests = Requests();
    std::lock_guard lock(requests.mutex);
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    requests.current = nullptr;
  }
}

void RequestStop() {
  StopRequests& requests = Requests();
  std::lock_guard lock(requests.mutex);
  requests.asked = true;
  if (requests.current) requests.PostStop();
}

}  // namespace hub
