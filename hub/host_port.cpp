#include "hub/host_port.h"

#include <charconv>

namespace hub {
namespace {

// "[X]" with something between the brackets.
bool InBrackets(std::string_view host) {
  return host.size() > 2 && host.front() == '[' && host.back() == ']';
}

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text) {
  HostPort parsed;
  // A bracketed host alone, whose colons part no port.
  const auto colon = InBrackets(text) ? std::string_view::npos : text.rfind(':');
  std::string_view host = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    std::int64_t number = 0;
    const char* end = port.data() + port.size();
    const auto [past, error] = std::from_chars(port.data(), end, number);
    if (error != std::errc() || past != end || number < 0 || number > 65535) return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(number);
  }
  parsed.bracketed = InBrackets(host);
  if (parsed.bracketed) host = host.substr(1, host.size() - 2);
  parsed.host = std::string(host);
  return parsed;
}

}  // namespace hub
