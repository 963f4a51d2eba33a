#include "scale/stability.h"

#include <cmath>

namespace scale {

SettleRule::SettleRule(std::int64_t settle_us, int tolerance)
    : settle_us_(settle_us), tolerance_(tolerance) {}

void SettleRule::Restart() { in_run_ = false; }

bool SettleRule::Settled(const Decoded& decoded, std::int64_t time_us) {
  if (decoded.status != Status::ok || !decoded.value) {
    in_run_ = false;
    return false;
  }
  // A clock set back would otherwise hold the weight unstable until it caught up.
  if (!in_run_ || !WithinRun(decoded) || time_us < run_start_us_) {
    in_run_ = true;
    run_text_ = decoded.text;
    run_value_ = *decoded.value;
    run_decimals_ = decoded.decimals;
    run_start_us_ = time_us;
  }
  return time_us - run_start_us_ >= settle_us_;
}

bool SettleRule::WithinRun(const Decoded& decoded) const {
  if (decoded.decimals != run_decimals_) return false;
  if (decoded.text == run_text_) return true;
  // Both weights have the same decimals, so their difference is a whole number of steps.
  const double steps = (*decoded.value - run_value_) * std::pow(10.0, decoded.decimals);
  return std::abs(steps) < tolerance_ + 0.5;
}

}  // namespace scale
