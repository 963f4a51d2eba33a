#pragma once
// The decoder of each frame style; MakeDecoder picks one by name.

#include <memory>
#include <string_view>

#include "scale/decoder.h"

namespace scale {

std::unique_ptr<Decoder> MakeWDecoder();
std::unique_ptr<Decoder> MakeStDecoder();
std::unique_ptr<Decoder> MakeSicsDecoder();
std::unique_ptr<Decoder> MakeStxDecoder();
std::unique_ptr<Decoder> MakeNumberDecoder();
// A user's pattern (without its slashes). Throws FormatError.
std::unique_ptr<Decoder> MakeRegexDecoder(std::string_view pattern);
// A shipped layout is shared, not copied; any other is copied.
std::unique_ptr<Decoder> MakeLayoutDecoder(const Layout& layout);

}  // namespace scale
