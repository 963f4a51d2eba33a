// Serial ports from the Ports device class, as Device Manager lists them.
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <cctype>

#include "hub/serial/port_list.h"

namespace hub {
namespace {

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char buffer[512];
  DWORD size = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 1, &size))
    return {};
  buffer[std::min<DWORD>(size, sizeof buffer - 1)] = '\0';
  return buffer;
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  char buffer[64];
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  std::string name;
  if (RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    buffer[size] = '\0';
    name = buffer;
  }
  RegCloseKey(key);
  return name;
}

// "USB\VID_1A86&PID_7523\5&2F3A&0&2": vendor, product and, when the adapter has one, the
// serial number (instance ids with '&' are made up by Windows, not the device's).
void ReadUsbIds(const std::string& instance, PortInfo& port) {
  const auto field = [&instance](const char* tag) {
    const auto at = instance.find(tag);
    return at == std::string::npos ? std::string() : instance.substr(at + 4, 4);
  };
  port.vid = field("VID_");
  port.pid = field("PID_");
  for (auto* id : {&port.vid, &port.pid})
    for (char& c : *id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto last = instance.rfind('\\');
  if (!port.vid.empty() && last != std::string::npos &&
      instance.find('&', last) == std::string::npos)
    port.serial = instance.substr(last + 1);
}

}  // namespace

std::vector<PortInfo> ListPorts() {
  std::vector<PortInfo> ports;
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    PortInfo port;
    port.name = PortName(set, device);
    if (!port.name.starts_with("COM")) continue;  // printer ports share the class
    port.description = Property(set, device, SPDRP_FRIENDLYNAME);
    char instance[512];
    if (SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr))
      ReadUsbIds(instance, port);
    ports.push_back(std::move(port));
  }
  SetupDiDestroyDeviceInfoList(set);
  return ports;
}

}  // namespace hub
