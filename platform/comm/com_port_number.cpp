#include "port_names.h"

namespace {

constexpr int kHighestComNumber = 256;

}  // namespace

std::optional<int> ComPortNumber(std::string_view PortName) {
  if (!PortName.starts_with("COM")) return std::nullopt;
  PortName.remove_prefix(3);
  if (PortName.empty() || PortName.size() > 3 || PortName.front() == '0') return std::nullopt;
  int Number = 0;
  for (char Digit : PortName) {
    if (Digit < '0' || Digit > '9') return std::nullopt;
    Number = Number * 10 + (Digit - '0');
  }
  if (Number > kHighestComNumber) return std::nullopt;
  return Number;
}
