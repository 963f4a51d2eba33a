// One built-in style (FUZZ_STYLE) on arbitrary frames: whatever it decodes holds the
// invariants of a decoded frame, and for the styles the frame writer knows, writing what
// was decoded and decoding that again gives the same reading. The catch-all number marks
// its unit inferred on every frame it decodes, and gives only a unit it knows; no other
// style infers anything.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decoded_invariants.h"
#include "scale/decoder.h"
#include "scale/frame_writer.h"

namespace {

using namespace scale;

const std::unique_ptr<Decoder> kDecoder = MakeDecoder(FUZZ_STYLE);
const bool kCatchAll = std::string_view(FUZZ_STYLE) == "number";

// The units the catch-all gives, as its frames spell them or as their one-letter codes read.
bool KnownUnit(std::string_view unit) {
  for (const std::string_view known :
       {"",    "kg", "KG", "Kg", "g",   "mg",  "MG",  "t",   "ton", "TON", "lb", "LB",  "Lb", "lbs",
        "LBS", "oz", "OZ", "Oz", "ozt", "OZT", "dwt", "DWT", "ct",  "CT",  "N",  "pcs", "PCS"})
    if (unit == known) return true;
  return false;
}

bool IsLetters(std::string_view unit) {
  for (const char c : unit) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// A weight the writer shows exactly as decoded: few enough digits for a double to keep.
bool WritableExactly(const Decoded& decoded) {
  std::size_t digits = 0;
  for (const char c : decoded.text) digits += IsPlainDigit(c);
  return decoded.value && digits <= 15 && decoded.decimals <= 5;
}

void CheckWrittenBack(const Decoded& decoded) {
  const bool flagged = decoded.stable.has_value();
  const Sample sample{
      *decoded.value, decoded.decimals, decoded.unit, decoded.kind, decoded.stable.value_or(true),
      decoded.status};
  std::string frame;
  try {
    frame = WriteFrame(FUZZ_STYLE, sample);
  } catch (const FormatError&) {
    return;  // a sample the style cannot write (too many digits for stx, a status w lacks)
  }
  // The line styles' terminator is the framing's; an STX frame is decoded whole.
  if (std::string_view(FUZZ_STYLE) != "stx") frame.resize(frame.size() - 2);
  const std::optional<Decoded> again = kDecoder->Decode(frame);
  // Number frames as written say nothing of stability or kind, whatever the frame decoded
  // said.
  const bool stability_kept = !kCatchAll;
  if (!again || again->status != decoded.status || again->text != decoded.text ||
      again->unit != decoded.unit || again->inferred != decoded.inferred ||
      (stability_kept &&
       (again->stable.has_value() != flagged || (flagged && again->stable != decoded.stable)))) {
    std::abort();
  }
  // sics frames name no kind, and a tare weight is gross in an stx frame.
  const bool kind_kept = std::string_view(FUZZ_STYLE) != "sics" && !kCatchAll &&
                         !(std::string_view(FUZZ_STYLE) == "stx" && decoded.kind == Kind::tare);
  if (kind_kept && again->kind != decoded.kind) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const std::optional<Decoded> decoded = kDecoder->Decode(frame);
  if (!decoded) return 0;
  CheckDecoded(*decoded);
  if (!IsLetters(decoded->unit) && std::string_view(FUZZ_STYLE) != "stx") std::abort();
  if (decoded->inferred.unit != kCatchAll) std::abort();
  if (kCatchAll && !KnownUnit(decoded->unit)) std::abort();
  if (kCatchAll && decoded->kind == Kind::tare) std::abort();
  if (WritableExactly(*decoded)) CheckWrittenBack(*decoded);
  return 0;
}
