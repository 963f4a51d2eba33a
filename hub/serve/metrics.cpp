#include "hub/serve/metrics.h"

#include <functional>

namespace hub::serve {

std::string EscapeLabel(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

std::string MetricsText(const Hub& hub, std::size_t websocket_clients) {
  std::string text;
  const auto per_scale = [&](const char* name, const char* type, const char* help,
                             const std::function<std::uint64_t(const ScaleChannel&)>& value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    for (const auto& scale : hub.Scales())
      text += std::string(name) + "{scale=\"" + EscapeLabel(scale->Name()) + "\"} " +
              std::to_string(value(*scale)) + "\n";
  };
  per_scale("indicator_readings_total", "counter", "Frames received, decoded or not.",
            [](const ScaleChannel& scale) { return scale.Counters().readings; });
  per_scale("indicator_unparsed_total", "counter", "Frames that could not be decoded.",
            [](const ScaleChannel& scale) { return scale.Counters().unparsed; });
  per_scale("indicator_reconnects_total", "counter",
            "Times the scale streamed again after losing its port.",
            [](const ScaleChannel& scale) { return scale.Counters().reconnects; });
  text +=
      "# HELP indicator_readings_dropped_total Readings a consumer let go because it could not "
      "keep up, keeping the newest: stream, summed over its clients; mqtt, replaced before the "
      "broker's connection took them.\n"
      "# TYPE indicator_readings_dropped_total counter\n";
  for (const auto& scale : hub.Scales())
    for (const auto& [consumer, dropped] : scale->Dropped())
      text += "indicator_readings_dropped_total{scale=\"" + EscapeLabel(scale->Name()) +
              "\",consumer=\"" + EscapeLabel(consumer) + "\"} " + std::to_string(dropped) + "\n";
  per_scale(
      "indicator_scale_up", "gauge", "1 while the scale streams, else 0.",
      [](const ScaleChannel& scale) { return scale.State() == LinkState::streaming ? 1u : 0u; });
  text +=
      "# HELP indicator_websocket_clients Clients connected to /api/stream.\n"
      "# TYPE indicator_websocket_clients gauge\n"
      "indicator_websocket_clients " +
      std::to_string(websocket_clients) + "\n";
  return text;
}

}  // namespace hub::serve
