#pragma once
// Root passes many kernel checks through capabilities. This takes the given ones out of the
// calling thread's effective set while it lives (the kernel checks the calling thread's), so
// a test run as root meets the checks an ordinary user meets.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

class LoweredCapabilities {
 public:
  explicit LoweredCapabilities(std::initializer_list<int> Capabilities) {
    if (syscall(SYS_capget, &FHeader, FSaved) != 0) return;
    __user_cap_data_struct Reduced[2] = {FSaved[0], FSaved[1]};
    for (const int Capability : Capabilities)
      Reduced[Capability / 32].effective &= ~(1u << (Capability % 32));
    FLowered = syscall(SYS_capset, &FHeader, Reduced) == 0;
  }
  ~LoweredCapabilities() {
    if (FLowered) syscall(SYS_capset, &FHeader, FSaved);
  }
  LoweredCapabilities(const LoweredCapabilities&) = delete;
  LoweredCapabilities& operator=(const LoweredCapabilities&) = delete;

  bool Lowered() const { return FLowered; }

 private:
  __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FSaved[2] = {};
  bool FLowered = false;
};
