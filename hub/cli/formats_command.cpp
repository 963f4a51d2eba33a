// indicator-hub formats: the styles built in and the layouts shipped, each with a frame it
// reads, so that a user can find the one a device's frames look like.
#include <cstdio>
#include <string>

#include "hub/cli/commands.h"
#include "hub/reading_format.h"
#include "scale/shown_bytes.h"
#include "scale/known_layouts.h"

namespace hub {

namespace {

struct BuiltIn {
  const char* name;
  const char* sample;
  const char* summary;
};

constexpr BuiltIn kBuiltIn[] = {
    {"w", "WN001.250kg", "W, then G/N/T, the weight, the unit"},
    {"st", "ST,GS,+0001.250kg", "ST/US/OL, GS/NT/TR, the signed weight and unit, parted by commas"},
    {"sics", "S S     100.00 g", "a lab balance's answers to S, SI, T and Z"},
    {"stx", "<STX>, three status bytes, six weight and six tare digits, <CR>",
     "status in bits, optional checksum"},
    {"number", "12.5 kg",
     "the catch-all: the first signed decimal number and a unit it knows after it; its unit, "
     "and stability unless the frame marks it, are inferred"},
};

}  // namespace

int RunFormats() {
  std::printf("Built-in styles:\n");
  for (const BuiltIn& style : kBuiltIn)
    std::printf("  %-32s %s\n    %s\n", style.name, style.sample, style.summary);
  std::printf("\nShipped layouts (a whole frame as sent):\n");
  for (const scale::Layout& layout : scale::KnownLayouts()) {
    std::printf("  %-32s %s\n    %s", layout.name.c_str(), scale::ShownBytes(layout.sample).c_str(),
                layout.summary.c_str());
    if (layout.request) std::printf("; asked with %s", scale::ShownBytes(*layout.request).c_str());
    std::printf("\n");
  }
  std::printf(
      "\nA scale names one as its format; auto, the default, finds it. A layout of one's own "
      "goes in the configuration as [format.NAME].\n");
  return static_cast<int>(ExitCode::ok);
}

}  // namespace hub
