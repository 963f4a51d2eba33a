#pragma once
// The PORT of a command that opens one port itself (probe, learn): its device path, or the
// exit code after saying on standard error why there is none.

#include <string>
#include <variant>

namespace hub {

// A USB adapter's address that is not well formed is a usage error; a port that cannot be
// found cannot be opened (cannot_open).
std::variant<std::string, int> PortPath(const std::string& port);

}  // namespace hub
