#include <string>

#include "scale/decoder.h"
#include "scale/decoders/decoders.h"
#include "scale/known_layouts.h"
#include "scale/layout_framer.h"

namespace scale {

bool IsBuiltInStyle(std::string_view format) {
  return format == "w" || format == "st" || format == "sics" || format == "stx" ||
         format == "number";
}

std::unique_ptr<Decoder> MakeDecoder(std::string_view format, const Layouts& own) {
  if (format == "w") return MakeWDecoder();
  if (format == "st") return MakeStDecoder();
  if (format == "sics") return MakeSicsDecoder();
  if (format == "stx") return MakeStxDecoder();
  if (format == "number") return MakeNumberDecoder();
  if (format.size() >= 2 && format.front() == '/' && format.back() == '/') {
    return MakeRegexDecoder(format.substr(1, format.size() - 2));
  }
  if (const Layout* layout = FindLayout(own, format)) return MakeLayoutDecoder(*layout);
  if (const Layout* layout = FindLayout(KnownLayouts(), format)) return MakeLayoutDecoder(*layout);
  throw FormatError("unknown format '" + std::string(format) +
                    "': use auto, w, st, sics, stx, number, /REGEX/, a shipped layout "
                    "(indicator-hub formats lists them) or a [format.NAME] of the configuration");
}

std::vector<std::string> DetectionOrder() {
  std::vector<std::string> names = {"stx", "sics", "st", "w"};
  for (const Layout& layout : KnownLayouts()) names.push_back(layout.name);
  names.push_back("number");
  return names;
}

std::unique_ptr<Framer> OwnFramer(std::string_view format, const Layouts& own) {
  const Layout* layout = FindLayout(own, format);
  if (!layout) layout = FindLayout(KnownLayouts(), format);
  if (!layout || layout->framing.IsLine()) return nullptr;
  return std::make_unique<LayoutFramer>(layout->framing);
}

}  // namespace scale
