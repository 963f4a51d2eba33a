#include "scale/known_layouts.h"

#include "known_layouts_text.h"
#include "scale/layout_parser.h"

namespace scale {

const Layouts& KnownLayouts() {
  static const Layouts layouts = ParseLayouts(kKnownLayoutsToml, "known_layouts.toml");
  return layouts;
}

const Layout* FindLayout(const Layouts& layouts, std::string_view name) {
  for (const Layout& layout : layouts)
    if (layout.name == name) return &layout;
  return nullptr;
}

}  // namespace scale
