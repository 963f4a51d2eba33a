#pragma once
// Folds a run of identical undecodable frames: the first is passed on, repeats within a
// second of the last one passed are held and counted, and the one held is passed on (with
// its count) a second after that, or at once when a different reading comes. Every frame is
// accounted for; a line stuck sending one byte makes one reading a second, not one a byte.

#include <chrono>
#include <optional>
#include <vector>

#include "scale/reading.h"

namespace hub {

class RepeatFolder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{1};

  // The readings to pass on now, in order: none while a repeat is held.
  std::vector<scale::Reading> Offer(scale::Reading&& reading, Clock::time_point now);
  // When the held repeat is due; nothing while none is held.
  std::optional<Clock::time_point> Due() const;
  // The held repeat, passed on now (when due, or before anything else is said).
  std::optional<scale::Reading> TakeHeld(Clock::time_point now);

 private:
  void Passed(const scale::Reading& reading, Clock::time_point now);

  std::optional<scale::Reading> held_;   // the latest repeat; held_->repeats earlier ones
  std::optional<std::string> last_raw_;  // the undecodable text last passed on
  Clock::time_point last_passed_{};
};

}  // namespace hub
