/*
 * Decides whether a weight may be typed, from readings and hotkey presses alone. Rearm sees a
 * reading first, then Refusal checks it, and the trigger or a waiting press settles whether it
 * fires. The armed flag and the typed value remember the last load. An Outcome that says to type
 * does not use up the load: that happens when the caller reports back through Typed.
 */
#include "wedge/typing_rules.h"

#include <cmath>
#include <cstdio>

namespace wedge {
namespace {

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

void TypingRules::Rearm(const scale::Reading& reading) {
  if (armed_ || reading.status != scale::Status::ok || !reading.value) return;
  const double value = *reading.value;
  if (value <= settings_.rearm_below ||
      (settings_.rearm_change && std::fabs(value - typed_value_) > *settings_.rearm_change))
    armed_ = true;
}

std::string TypingRules::Refusal(const scale::Reading& reading) const {
  if (reading.status != scale::Status::ok)
    return "the reading is " + std::string(scale::ToString(reading.status));
  if (!reading.value) return "the reading has no weight";
  if (settings_.require_stable && !reading.stable) return "the weight is moving";
  // The negated comparison refuses a weight equal to the minimum, and a NaN too.
  if (settings_.min_weight && !(*reading.value > *settings_.min_weight))
    return "the weight is not above the minimum of " + Number(*settings_.min_weight);
  if (!armed_) return "this load was typed already";
  return {};
}

std::string TypingRules::StabilityNote(const scale::Reading& reading) const {
  if (!reading.stable) return "moving, typed as the settings allow";
  if (reading.inferred.stable)
    return "stable by the settle rule: the frames carry no stability of their own";
  return "stable by the frame's own word";
}

Outcome TypingRules::OnReading(const scale::Reading& reading) {
  // Rearming comes before the refusal, so the very reading that shows a new load can be typed.
  Rearm(reading);
  const std::string refusal = Refusal(reading);
  bool fires = false;
  if (hotkey_waiting_) {
    fires = refusal.empty();
    if (!fires) hotkey_refusal_ = refusal;
  }
  switch (settings_.trigger) {
    case Trigger::hotkey: break;
    case Trigger::each: fires = fires || refusal.empty(); break;
    case Trigger::stable:
      // An empty platform is no load: a weight at the re-arm threshold is never one.
      fires = fires || (refusal.empty() && *reading.value > settings_.rearm_below);
      break;
  }
  if (!fires) return {};
  hotkey_waiting_ = false;
  return {true, StabilityNote(reading)};
}

Outcome TypingRules::OnHotkey(const scale::Reading* latest) {
  hotkey_waiting_ = true;
  // Stands as the reason if the wait runs out before a reading replaces it.
  hotkey_refusal_ = "no reading came";
  if (!latest) return {};
  Rearm(*latest);
  const std::string refusal = Refusal(*latest);
  if (!refusal.empty()) {
    // A moving weight may yet settle within the wait; any other refusal stands.
    hotkey_refusal_ = refusal;
    if (latest->status == scale::Status::ok && latest->value && !latest->stable) return {};
    hotkey_waiting_ = false;
    return {false, refusal};
  }
  hotkey_waiting_ = false;
  return {true, StabilityNote(*latest)};
}

std::string TypingRules::OnHotkeyExpired() {
  hotkey_waiting_ = false;
  return hotkey_refusal_;
}

void TypingRules::Typed(const scale::Reading& reading) {
  // A weight at the re-arm threshold is no load: it leaves the next load free to be typed.
  if (!reading.value || *reading.value <= settings_.rearm_below) return;
  armed_ = false;
  typed_value_ = reading.value.value_or(0);
}

}  // namespace wedge
