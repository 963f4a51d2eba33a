// The port-name mapping against a plain reading of its rules: a name opens only the link
// com<n> in the ports directory or /dev/ttyS<n-1>, n from 1 to 256 written without leading
// zeros, and only for COM<n> or \\.\COM<n>; every other name opens nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "port_names.h"

namespace {

// Links com1 to com3 exist (pointing at nothing); other numbers have none. Removed when
// the run ends.
struct PortsWithThreeLinks {
  PortsWithThreeLinks() {
    char Template[] = "/tmp/indicator-fuzz-ports-XXXXXX";
    if (!mkdtemp(Template)) std::abort();
    Dir = Template;
    for (int N = 1; N <= 3; ++N)
      if (symlink("/nonexistent", (Dir + "/com" + std::to_string(N)).c_str()) != 0) std::abort();
    setenv("INDICATOR_PORTS", Template, 1);
  }
  ~PortsWithThreeLinks() {
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }
  std::string Dir;
};

std::optional<int> PortNumber(std::string Name) {
  if (Name.rfind("\\\\.\\", 0) == 0) Name.erase(0, 4);
  if (Name.rfind("COM", 0) != 0) return std::nullopt;
  const std::string Digits = Name.substr(3);
  if (Digits.empty() || Digits.size() > 3 || Digits[0] == '0') return std::nullopt;
  for (char C : Digits)
    if (C < '0' || C > '9') return std::nullopt;
  const int Number = std::stoi(Digits);
  return Number <= 256 ? std::optional(Number) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const PortsWithThreeLinks Links;
  const std::string& Ports = Links.Dir;
  const std::string Name(reinterpret_cast<const char*>(Data), Size);
  std::optional<std::string> Expected;
  if (const auto Number = PortNumber(Name))
    Expected = *Number <= 3 ? Ports + "/com" + std::to_string(*Number)
                            : "/dev/ttyS" + std::to_string(*Number - 1);
  if (DevicePathForPortName(Name) != Expected) std::abort();
  return 0;
}
