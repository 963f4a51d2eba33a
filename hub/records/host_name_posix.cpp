/*
 * Asks gethostname, one byte short so that the name ends in zero.
 */
#include "hub/records/host_name.h"

#include <unistd.h>

namespace hub::records {

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

}  // namespace hub::records
