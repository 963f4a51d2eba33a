#pragma once
// One GET of a hub's /api/records?after=N on the loop (Beast), for the records that did not
// come through the broker: bounded in time (30 s) and size (64 MiB), the hub's token sent
// as a bearer token when it has one.

#include <cstdint>
#include <functional>
#include <string>

#include "hub/asio.h"
#include "hub/collect/collect_config.h"

namespace hub::collect {

struct Fetched {
  std::string error;  // empty: Body is the answer's
  std::string body;
};

// Done runs on the loop, once. The function returned ends the fetch at once (Done is then
// called with an error), for a collector that stops.
std::function<void()> FetchPage(asio::io_context& io, const PlantHub& hub, std::int64_t after,
                                std::function<void(Fetched)> done);

}  // namespace hub::collect
