#include "hub/descriptor_limit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace hub {

#ifdef _WIN32
// Windows sets no such limit on sockets; the server's own ceiling applies.
std::size_t RaiseDescriptorLimit() { return 1 << 16; }
#else
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20
                                         : static_cast<std::size_t>(limit.rlim_cur);
}
#endif

}  // namespace hub
