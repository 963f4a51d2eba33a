#pragma once
// /metrics in the Prometheus text format: per scale readings, unparsed frames, reconnects,
// readings each consumer dropped and whether it streams, and the number of WebSocket clients.

#include <cstddef>
#include <string>
#include <string_view>

#include "hub/hub.h"

namespace hub::serve {

std::string MetricsText(const Hub& hub, std::size_t websocket_clients);
// A label value with '\', '"' and newlines escaped as the format asks.
std::string EscapeLabel(std::string_view value);

}  // namespace hub::serve
