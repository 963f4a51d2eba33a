#include <windows.h>

#include "wedge/single_instance.h"

namespace wedge {
namespace {

class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override { CloseHandle(mutex_); }

 private:
  HANDLE mutex_;
};

}  // namespace

std::unique_ptr<InstanceLock> LockInstance(std::string& problem) {
  // Local\: this logon session's, so each user of a shared PC has a wedge of their own.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\indicator-wedge");
  if (!mutex) return std::make_unique<InstanceLock>();  // no telling: it runs
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    problem = "another indicator-wedge runs in this session already";
    return nullptr;
  }
  return std::make_unique<MutexLock>(mutex);
}

}  // namespace wedge
