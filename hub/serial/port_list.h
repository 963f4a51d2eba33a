#pragma once
// The machine's serial ports, as a user picks one.

#include <string>
#include <vector>

namespace hub {

struct PortInfo {
  std::string name;         // what to give as a scale's port: "/dev/ttyUSB0", "COM5"
  std::string description;  // USB product and maker, or the driver
  std::string vid, pid;     // USB vendor and product, four hex digits; empty when not USB
  std::string serial;       // USB serial number, when the adapter has one
  std::string by_id;        // Linux: the stable /dev/serial/by-id path, when there is one
};

std::vector<PortInfo> ListPorts();

#ifndef _WIN32
// Where ListPorts looks on Linux; tests point it at a tree of their own.
struct PortListRoots {
  std::string sys_class_tty = "/sys/class/tty";
  std::string by_id = "/dev/serial/by-id";
  std::string dev = "/dev";
  std::string ports_directory;  // its comN links are listed as COMn
};
std::vector<PortInfo> ListPorts(const PortListRoots& roots);
#endif

}  // namespace hub
