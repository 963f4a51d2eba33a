#pragma once
// The weight as the wedge types it: the reading's own digits and decimals, with the decimal
// separator the user's programs expect (the locale's, or one the settings set).

#include <string>
#include <string_view>

#include "scale/reading.h"

namespace wedge {

// The reading's text ("1.250", "-0.550", "  12.5") with blanks and a '+' dropped, its
// decimal point made Separator; from the value with the reading's decimals when the frame's
// text is no plain number.
std::string ValueText(const scale::Reading& reading, std::string_view separator);

// The decimal separator of the locale LC_NUMERIC names (as the environment sets it):
// "," for de_DE, "." for C. Locale names the locale ("" for the environment's).
std::string LocaleDecimalSeparator(const char* locale = "");

}  // namespace wedge
