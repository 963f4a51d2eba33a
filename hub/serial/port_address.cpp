#include "hub/serial/port_address.h"

#include <algorithm>
#include <cctype>

#ifndef _WIN32
#include "port_names.h"
#endif

namespace hub {
namespace {

bool IsHexId(const std::string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> SystemName(const std::string& port, std::string& problem) {
#ifdef _WIN32
  (void)problem;
  // The device namespace reaches COM10 and above as well.
  return port.starts_with("COM") ? "\\\\.\\" + port : port;
#else
  if (port.starts_with("COM")) {
    auto path = DevicePathForPortName(port);
    if (!path) problem = port + " is not a port name (COM1 to COM256)";
    return path;
  }
  return port;
#endif
}

}  // namespace

std::optional<UsbAddress> ParseUsbAddress(const std::string& port) {
  if (!port.starts_with("usb:")) return std::nullopt;
  UsbAddress address;
  const std::string rest = port.substr(4);
  const auto first = rest.find(':');
  const auto second = first == std::string::npos ? first : rest.find(':', first + 1);
  address.vid = Lower(rest.substr(0, first));
  if (first != std::string::npos) address.pid = Lower(rest.substr(first + 1, second - first - 1));
  if (second != std::string::npos) address.serial = rest.substr(second + 1);
  if (!IsHexId(address.vid) || !IsHexId(address.pid) ||
      (second != std::string::npos && address.serial.empty()))
    throw std::invalid_argument("port '" + port +
                                "': a USB adapter is named usb:VID:PID or usb:VID:PID:SERIAL "
                                "with four hex digits each, as in usb:0403:6001");
  return address;
}

std::optional<std::string> LocatePort(const std::string& port, const std::vector<PortInfo>& ports,
                                      std::string& problem) {
  const auto usb = ParseUsbAddress(port);
  if (!usb) return SystemName(port, problem);
  for (const PortInfo& candidate : ports)
    if (candidate.vid == usb->vid && candidate.pid == usb->pid &&
        (usb->serial.empty() || candidate.serial == usb->serial))
      return SystemName(candidate.name, problem);
  problem = "no USB adapter " + port.substr(4) + " is plugged in";
  return std::nullopt;
}

std::optional<std::string> LocatePort(const std::string& port, std::string& problem) {
  if (!port.starts_with("usb:")) return SystemName(port, problem);
  return LocatePort(port, ListPorts(), problem);
}

}  // namespace hub
