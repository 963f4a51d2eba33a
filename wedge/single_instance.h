#pragma once
// One wedge a desktop session: a second one (started by hand beside the one started at
// login) would type every weight twice.

#include <memory>
#include <string>

namespace wedge {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Held while the result lives; nothing, with Problem set, when another wedge of this
// session holds it (or, with Problem empty, when there is no telling: then it runs).
std::unique_ptr<InstanceLock> LockInstance(std::string& problem);

}  // namespace wedge
