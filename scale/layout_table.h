#pragma once
// One frame layout from its TOML table, for a reader of a larger document (the hub's
// configuration). Throws FormatError naming the key and the problem.

#include <string>

#include "scale/layout.h"
#include "scale/toml_parser.h"

namespace scale {

// The layout NAME from its table; where prefixes the keys in messages ("format.NAME").
Layout ParseLayout(const toml::table& table, const std::string& name, const std::string& where);

}  // namespace scale
