// The learn wizard's inference on frames of any shape: the input is cut into the four
// steps' bytes at each 0xFF byte pair, never crashes the learner, and whatever layout it
// writes is read back by the real parser as the layout it found, and decodes without
// failing the frames it was learnt from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decoded_invariants.h"
#include "scale/decoder.h"
#include "scale/framing_learner.h"
#include "scale/layout_learner.h"
#include "scale/layout_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace scale;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<StepBytes> steps;
  const LearnStep order[] = {LearnStep::empty, LearnStep::moving, LearnStep::still,
                             LearnStep::negative};
  for (const LearnStep step : order) {
    const std::size_t cut = input.find("\xFF\xFF");
    steps.push_back({step, std::string(input.substr(0, cut))});
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 2);
  }
  const LearnedLayout learnt = LearnLayout(steps, "fuzz", 2.5);
  if (!learnt.layout) {
    if (!learnt.table.empty() || learnt.not_learnt.empty()) std::abort();
    return 0;
  }
  const Layouts read = ParseLayouts(learnt.table, "learnt");  // throws: a crash to report
  if (read.size() != 1 || read.front().framing != learnt.layout->framing ||
      read.front().fields.size() != learnt.layout->fields.size())
    std::abort();
  const auto decoder = MakeDecoder("fuzz", read);
  for (const StepBytes& step : steps)
    for (const std::string& frame : CutFrames(read.front().framing, step.bytes))
      if (const std::optional<Decoded> decoded = decoder->Decode(frame)) CheckDecoded(*decoded);
  return 0;
}
