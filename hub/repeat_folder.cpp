#include "hub/repeat_folder.h"

namespace hub {

std::vector<scale::Reading> RepeatFolder::Offer(scale::Reading&& reading, Clock::time_point now) {
  std::vector<scale::Reading> out;
  const bool repeat = reading.status == scale::Status::unparsed && last_raw_ == reading.raw;
  if (repeat && now - last_passed_ < kInterval) {
    reading.repeats = held_ ? held_->repeats + 1 : 0;
    held_ = std::move(reading);
    return out;
  }
  if (repeat && held_) {
    reading.repeats = held_->repeats + 1;  // the held frame and those it stood for
    held_.reset();
  } else if (held_) {
    out.push_back(std::move(*held_));
    held_.reset();
  }
  Passed(reading, now);
  out.push_back(std::move(reading));
  return out;
}

std::optional<RepeatFolder::Clock::time_point> RepeatFolder::Due() const {
  if (!held_) return std::nullopt;
  return last_passed_ + kInterval;
}

std::optional<scale::Reading> RepeatFolder::TakeHeld(Clock::time_point now) {
  if (!held_) return std::nullopt;
  std::optional<scale::Reading> due = std::move(held_);
  held_.reset();
  Passed(*due, now);
  return due;
}

void RepeatFolder::Passed(const scale::Reading& reading, Clock::time_point now) {
  last_passed_ = now;
  if (reading.status == scale::Status::unparsed) last_raw_ = reading.raw;
  else last_raw_.reset();
}

}  // namespace hub
