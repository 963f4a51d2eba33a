#include "hub/guarded_loop.h"

#include <cstdio>
#include <exception>

namespace hub {

void RunGuarded(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& error) {
      // Asio lets run() be called again after a handler's exception, without a restart.
      std::fprintf(stderr, "indicator-hub: an event handler failed and was abandoned: %s\n",
                   error.what());
    } catch (...) {
      std::fprintf(stderr, "indicator-hub: an event handler failed and was abandoned\n");
    }
  }
}

}  // namespace hub
