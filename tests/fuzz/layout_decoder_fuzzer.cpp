// The shipped layouts on arbitrary byte streams read in arbitrary pieces. The input's first
// byte picks the layout and seeds the piece sizes; the rest is the stream. Each frame the
// layout's framing cuts is a piece of the stream, whatever the layout decodes from it holds
// the invariants of a decoded frame, and the readings are the same however the stream comes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decoded_invariants.h"
#include "scale/decoder.h"
#include "scale/known_layouts.h"
#include "scale/layout_framer.h"
#include "scale/reading_assembler.h"

namespace {

using namespace scale;

std::vector<Reading> ReadAll(const std::string& format, std::string_view stream, uint8_t seed,
                             bool in_pieces) {
  ReadingAssembler assembler("fuzz", AssemblerOptions{format, 1000, 1, {}});
  std::vector<Reading> readings;
  const auto keep = [&](Reading&& reading) { readings.push_back(std::move(reading)); };
  uint32_t state = seed * 2654435761u + 1;
  while (!stream.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t size =
        in_pieces ? std::min<std::size_t>(1 + (state >> 16) % 64, stream.size()) : stream.size();
    assembler.Feed(stream.substr(0, size), 0, keep);
    stream.remove_prefix(size);
  }
  return readings;
}

bool Same(const std::vector<Reading>& a, const std::vector<Reading>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Reading& x, const Reading& y) {
    return x.raw == y.raw && x.status == y.status && x.value == y.value && x.text == y.text &&
           x.unit == y.unit && x.kind == y.kind && x.stable == y.stable && x.inferred == y.inferred;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Layouts& layouts = KnownLayouts();
  const Layout& layout = layouts[data[0] % layouts.size()];
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::unique_ptr<Decoder> decoder = MakeDecoder(layout.name);
  std::unique_ptr<Framer> framer;
  if (layout.framing.IsLine()) framer = std::make_unique<FrameSplitter>();
  else framer = std::make_unique<LayoutFramer>(layout.framing);
  std::string_view rest = stream;
  std::size_t taken = 0;
  while (const std::optional<Frame> frame = framer->Next(rest)) {
    const std::size_t at = stream.find(frame->bytes, taken);
    if (at == std::string::npos || frame->bytes.empty()) std::abort();
    taken = at + frame->bytes.size();
    if (frame->cut) continue;
    if (const std::optional<Decoded> decoded = decoder->Decode(frame->bytes))
      CheckDecoded(*decoded);
  }

  for (const std::string& format : {layout.name, std::string("auto")}) {
    const std::vector<Reading> whole = ReadAll(format, stream, data[0], false);
    if (!Same(whole, ReadAll(format, stream, data[0], true))) std::abort();
    // A layout guesses no unit; auto-detection may settle on the catch-all, which does.
    for (const Reading& reading : whole) CheckReading(reading, format == "auto");
  }
  return 0;
}
