#pragma once
// Reads frame layouts from TOML: one table per layout, as in [format.NAME] of the hub's
// configuration and in the library of layouts the program ships. A description that does
// not hold throws FormatError naming the key and the problem in one line.

#include <string>
#include <string_view>

#include "toml_parser.h"

#include "layout.h"

namespace scale {

// The layout NAME from its table; where prefixes the keys in messages ("format.NAME").
Layout ParseLayout(const toml::table& table, const std::string& name, const std::string& where);

// Every [format.NAME] table of a TOML document; other tables are not allowed.
Layouts ParseLayouts(std::string_view toml_text, const std::string& source);

}  // namespace scale
