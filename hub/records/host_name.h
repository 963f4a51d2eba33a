#pragma once
// The machine's name, which names the hub in its records unless [records] hub does.

#include <string>

namespace hub::records {

// The host's name (on Windows the computer's DNS host name); "localhost" when the system
// gives none.
std::string HostName();

}  // namespace hub::records
