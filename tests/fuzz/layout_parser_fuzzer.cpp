// Layout descriptions as the configuration gives them: arbitrary TOML, read as [format.NAME]
// tables. A description either reads or is refused with a FormatError; a layout that reads
// makes a decoder and a framing that take its own sample and the input itself as a stream
// without failing, and what they decode holds the invariants of a decoded frame.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "decoded_invariants.h"
#include "scale/decoder.h"
#include "scale/layout_parser.h"
#include "scale/reading_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace scale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const Layouts> layouts;
  try {
    layouts = std::make_shared<const Layouts>(ParseLayouts(text, "fuzz"));
  } catch (const FormatError&) {
    return 0;
  }
  for (const Layout& layout : *layouts) {
    if (const std::optional<Decoded> decoded =
            MakeDecoder(layout.name, *layouts)->Decode(layout.sample))
      CheckDecoded(*decoded);
    ReadingAssembler assembler("fuzz", AssemblerOptions{layout.name, 1000, 1, layouts});
    const auto check = [](Reading&& reading) {
      if (reading.raw.empty() || (reading.status == Status::unparsed && reading.value))
        std::abort();
    };
    assembler.Feed(layout.sample, 0, check);
    assembler.Feed(text, 0, check);
  }
  return 0;
}
