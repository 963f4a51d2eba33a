#pragma once
// How many files and sockets the hub may have open, raised as far as the system allows:
// the soft limit (often 1024) is a default for programs that never need more, and every
// client of the server costs one.

#include <cstddef>

namespace hub {

// Raises the soft limit on open descriptors to the hard one; returns the limit now in force.
std::size_t RaiseDescriptorLimit();

}  // namespace hub
