#pragma once
// The settle rule, for frames that do not say whether the weight is stable: a weight is
// stable once it has stayed within a tolerance of the weight that began its run for the
// settle time.

#include <cstdint>
#include <string>

#include "scale/reading.h"

namespace scale {

class SettleRule {
 public:
  // tolerance is in units of the weight's last decimal.
  SettleRule(std::int64_t settle_us, int tolerance);

  // Whether the weight of a decoded frame, received at time_us, has settled. A weight
  // outside the tolerance of the run's first weight, or shown with other decimals, starts
  // a new run. A frame that says the weight is unknown (no value, or overload, underload,
  // an error) is not stable and ends the run: the weight may have moved meanwhile. Frames
  // nobody could decode never come here, so line noise does not delay stability.
  bool Settled(const Decoded& decoded, std::int64_t time_us);
  // A new connection: the next weight starts a run.
  void Restart();

 private:
  bool WithinRun(const Decoded& decoded) const;

  std::int64_t settle_us_;
  int tolerance_;
  bool in_run_ = false;
  std::string run_text_;
  double run_value_ = 0;
  int run_decimals_ = 0;
  std::int64_t run_start_us_ = 0;
};

}  // namespace scale
