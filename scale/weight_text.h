#pragma once
// The weight as an indicator shows it ("+0001.250", "-00.550") turned into a reading's
// text, decimals and value.

#include <string>
#include <string_view>

#include "scale/reading.h"

namespace scale {

// Sets decoded's value, text and decimals from a decimal number: an optional sign (blanks
// may follow it), then digits with at most one point among or after them ("001.250",
// "-0.5", "+12", "- 3.5", ".5").
// The text drops the '+' and leading zeros (one stays before the point) and keeps the
// minus unless the weight is zero; decimals counts the digits after the point. False,
// with decoded untouched, when shown is no such number.
bool ReadWeight(std::string_view shown, Decoded& decoded);

// Digits sent without their point, as shown: the point placed decimals from the right
// ("1250", 3: "1.250"; "25", 3: "0.025"); negative decimals add zeros ("125", -1: "1250").
std::string PlacePoint(std::string_view digits, int decimals);

}  // namespace scale
