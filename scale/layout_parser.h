#pragma once
// Reads frame layouts from TOML: one table per layout, as in [format.NAME] of the hub's
// configuration and in the library of layouts the program ships. A description that does
// not hold throws FormatError naming the key and the problem in one line. (The parser of a
// table already read, for the configuration, is in layout_table.h.)

#include <string>
#include <string_view>

#include "scale/layout.h"

namespace scale {

// Every [format.NAME] table of a TOML document; other tables are not allowed.
Layouts ParseLayouts(std::string_view toml_text, const std::string& source);

// A meaning's word in a layout's description: "stable", "gross", ...
std::string_view MeaningName(Meaning meaning);

}  // namespace scale
