#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "hub/serial/port_list.h"
#include "port_names.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// by-id link target's file name -> the link's path.
std::map<std::string, std::string> StableNames(const std::string& by_id) {
  std::map<std::string, std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(by_id, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error) names[target.filename().string()] = entry.path().string();
  }
  return names;
}

// The USB device a tty hangs off: the nearest ancestor with a vendor id.
fs::path UsbDevice(const fs::path& device) {
  fs::path dir = device;
  for (int depth = 0; depth < 6 && dir.has_relative_path(); ++depth, dir = dir.parent_path())
    if (fs::exists(dir / "idVendor")) return dir;
  return {};
}

// The ports directory's COMn links, which the window and the hub open by name.
void AddComLinks(const std::string& directory, std::vector<PortInfo>& ports) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("com") || !entry.is_symlink(error)) continue;
    const std::string name = "COM" + file.substr(3);
    if (!ComPortNumber(name)) continue;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error || !fs::exists(entry.path(), error)) continue;  // a link to nothing
    PortInfo port;
    port.name = name;
    port.description = "link to " + target.string() + " in " + directory;
    ports.push_back(std::move(port));
  }
}

}  // namespace

std::vector<PortInfo> ListPorts(const PortListRoots& roots) {
  const auto stable = StableNames(roots.by_id);
  std::vector<PortInfo> ports;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(roots.sys_class_tty, error)) {
    const fs::path tty = entry.path();
    const fs::path device = fs::canonical(tty / "device", error);
    if (error) continue;  // virtual terminals, ptys: no device behind them
    const std::string driver = fs::read_symlink(device / "driver", error).filename().string();
    // Legacy UART slots are listed whether or not a chip is there; "type" 0 means none.
    if (fs::exists(tty / "type") && ReadAttribute(tty / "type") == "0") continue;

    PortInfo port;
    const std::string name = tty.filename().string();
    port.name = roots.dev + "/" + name;
    port.description = driver.empty() ? name : driver;
    if (const fs::path usb = UsbDevice(device); !usb.empty()) {
      port.vid = ReadAttribute(usb / "idVendor");
      port.pid = ReadAttribute(usb / "idProduct");
      port.serial = ReadAttribute(usb / "serial");
      const std::string product = ReadAttribute(usb / "product");
      const std::string maker = ReadAttribute(usb / "manufacturer");
      if (!product.empty())
        port.description = maker.empty() ? product : product + " (" + maker + ")";
    }
    if (auto found = stable.find(name); found != stable.end()) port.by_id = found->second;
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
  if (!roots.ports_directory.empty()) AddComLinks(roots.ports_directory, ports);
  return ports;
}

std::vector<PortInfo> ListPorts() {
  PortListRoots roots;
  roots.ports_directory = PortsDirectory();
  return ListPorts(roots);
}

}  // namespace hub
