// How often the message pump asks the kernel about its descriptors.
//
// Qt's pump (over GLib's main loop) polls its descriptors on every pass, waiting or not.
// The read loop makes a pass that must not wait for each character it receives, and there
// that one system call costs more than the rest of the pass. Every message a pass
// dispatches is found without the kernel: posted events, input from the window system
// (queued in memory by Qt's own reader) and timers. The descriptors carry only other
// threads' wake-ups, which come with such a message anyway, and socket notifiers, which the
// window has none of. So a pass that must not wait asks the kernel only if the last pass
// that did is some time ago; a pass that waits always asks.

#include <glib.h>

#include <chrono>

#include "forms_qt.h"

namespace {

using Clock = std::chrono::steady_clock;

// How stale the descriptors' state may grow while the pump passes without waiting.
constexpr auto kNonWaitingPollInterval = std::chrono::milliseconds(10);

Clock::time_point LastKernelPoll;

gint PollSparingly(GPollFD* Fds, guint Count, gint Timeout) {
  const auto Now = Clock::now();
  if (Timeout == 0 && Now - LastKernelPoll < kNonWaitingPollInterval) {
    for (guint I = 0; I < Count; ++I) Fds[I].revents = 0;
    return 0;
  }
  LastKernelPoll = Now;
  return g_poll(Fds, Count, Timeout);
}

}  // namespace

void PollPumpDescriptorsSparingly() {
  // The main thread's pump runs on the default context. A Qt built without GLib never asks
  // this function, and passes as it always did.
  g_main_context_set_poll_func(g_main_context_default(), PollSparingly);
}
