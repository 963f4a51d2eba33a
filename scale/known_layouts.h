#pragma once
// The frame layouts shipped with the program (known_layouts.toml, compiled in), each named
// by the shape of its frames.

#include <string_view>

#include "scale/layout.h"

namespace scale {

// Read once, on first use.
const Layouts& KnownLayouts();

// The layout of that name in layouts, or null.
const Layout* FindLayout(const Layouts& layouts, std::string_view name);

}  // namespace scale
