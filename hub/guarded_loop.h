#pragma once
// Runs the hub's one loop until it is stopped or has nothing left to do. A handler that
// throws ends only what it was doing: the exception is reported and the loop goes on, so
// nothing one client, scale or broker brings can stop the others' service.

#include "hub/asio.h"

namespace hub {

void RunGuarded(asio::io_context& io);

}  // namespace hub
