#pragma once
// Ends a command's loop when the user or the system asks: Ctrl-C or SIGTERM on a console,
// Ctrl-C, Ctrl-Break or closing the window on Windows, and the Service Control Manager's
// stop or shutdown for the service. Every one of them takes this one way out of the loop.

#include <functional>
#include <memory>

#include "hub/asio.h"

namespace hub {

class StopRequest {
 public:
  // Stop runs on IO's loop, once, when a stop is asked for while this lives; at once (on the
  // loop) if one was asked for before.
  StopRequest(asio::io_context& io, std::function<void()> stop);
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Asks the running command to stop, from any thread (the service's control handler).
void RequestStop();

}  // namespace hub
