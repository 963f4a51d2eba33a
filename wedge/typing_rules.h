#pragma once
// When one scale's weight is typed: its trigger (a hotkey press, a stable weight once per
// load, each frame) and the rules every trigger keeps: only ok readings, stable ones unless
// the settings say otherwise, above the minimum weight when one is set, and the same load
// never twice (typed again once the weight has gone back to the re-arm threshold or moved
// away from the typed value by more than the set change). No clock and no I/O: the program
// feeds it readings and presses and does what it answers.

#include <string>

#include "scale/reading.h"
#include "wedge/settings.h"

namespace wedge {

struct Outcome {
  bool type = false;
  // Typed: how the weight counted as stable ("stable by the frame's word", ...). Not typed:
  // why, for a hotkey press (a trigger that fires by itself says nothing of the frames it
  // passes over); empty when there is nothing to say.
  std::string note;
};

class TypingRules {
 public:
  explicit TypingRules(const ScaleSettings& settings) : settings_(settings) {}

  // A reading came: whether to type it now, for the trigger or for a hotkey press waiting.
  Outcome OnReading(const scale::Reading& reading);
  // The hotkey was pressed. Latest: a reading recent enough to stand for the weight now;
  // null when the next one is to be waited for (a demand-mode device was asked, or nothing
  // came lately). Not typed and no note: the press waits for the next reading.
  Outcome OnHotkey(const scale::Reading* latest);
  // The wait of a press ended without a reading to type: why, in a few words.
  std::string OnHotkeyExpired();
  bool HotkeyWaiting() const { return hotkey_waiting_; }
  // The reading was typed: its load is not typed again until re-armed.
  void Typed(const scale::Reading& reading);

  // The rules alone, whatever the trigger: empty when Reading may be typed, else why not.
  std::string Refusal(const scale::Reading& reading) const;
  // How a reading that may be typed counts as stable, for the log.
  std::string StabilityNote(const scale::Reading& reading) const;

 private:
  void Rearm(const scale::Reading& reading);

  const ScaleSettings& settings_;
  bool armed_ = true;
  double typed_value_ = 0;
  bool hotkey_waiting_ = false;
  std::string hotkey_refusal_;  // why the last reading a waiting press saw was not typed
};

}  // namespace wedge
