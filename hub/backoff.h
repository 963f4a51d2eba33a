#pragma once
// The wait before the next attempt to open a port that failed: from 250 ms, doubling,
// at most 5 s, back to the start once the port streams again.

#include <algorithm>
#include <chrono>

namespace hub {

class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{250};
  static constexpr std::chrono::milliseconds kLongest{5000};

  std::chrono::milliseconds Next() {
    const auto wait = next_;
    next_ = std::min(next_ * 2, kLongest);
    return wait;
  }
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace hub
