#pragma once
// HOST[:PORT], as the listening address and the broker's URL give it: an IPv6 address in
// brackets ([::1]:8737), the port after the last colon.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

struct HostPort {
  std::string host;                   // without the brackets
  bool bracketed = false;             // the host was given in brackets
  std::optional<std::uint16_t> port;  // nothing: the text names none
};

// Nothing when the text after the last colon is not a port, a decimal number up to 65535
// (a text wholly in brackets names no port). The host is not checked: it may be empty, or
// hold what no address does; each caller refuses what it cannot use.
std::optional<HostPort> ParseHostPort(std::string_view text);

}  // namespace hub
