#include <cstdio>

#include <nlohmann/json.hpp>

#include "hub/cli/commands.h"
#include "hub/json_text.h"
#include "hub/serial/port_list.h"

namespace hub {

int RunPorts(bool json) {
  const auto ports = ListPorts();
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const PortInfo& port : ports)
      list.push_back({{"name", port.name},
                      {"description", port.description},
                      {"vid", port.vid},
                      {"pid", port.pid},
                      {"serial", port.serial},
                      {"by_id", port.by_id}});
    std::puts(JsonText(list, 2).c_str());
    return 0;
  }
  if (ports.empty()) std::fputs("no serial ports found\n", stderr);
  for (const PortInfo& port : ports) {
    std::string line = port.name + "  " + port.description;
    if (!port.vid.empty()) line += "  " + port.vid + ":" + port.pid;
    if (!port.serial.empty()) line += "  serial " + port.serial;
    if (!port.by_id.empty()) line += "  " + port.by_id;
    std::puts(line.c_str());
  }
  return 0;
}

}  // namespace hub
