#include <string>

#include "decoder.h"
#include "decoders.h"

namespace scale {

std::unique_ptr<Decoder> MakeDecoder(std::string_view format) {
  if (format == "w") return MakeWDecoder();
  if (format == "st") return MakeStDecoder();
  if (format == "sics") return MakeSicsDecoder();
  if (format == "stx") return MakeStxDecoder();
  if (format == "number") return MakeNumberDecoder();
  if (format.size() >= 2 && format.front() == '/' && format.back() == '/') {
    return MakeRegexDecoder(format.substr(1, format.size() - 2));
  }
  throw FormatError("unknown format '" + std::string(format) +
                    "': use auto, w, st, sics, stx, number or /REGEX/");
}

}  // namespace scale
