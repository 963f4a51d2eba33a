#pragma once
// Finds how an unknown device frames what it sends, from the bytes it sent: the control
// bytes that part its frames (an end such as CR LF, CR or ETX, a start such as STX), or,
// for frames with no control byte at all, their fixed length and a byte that starts each.
// Pure code, for the learn wizard.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/layout.h"

namespace scale {

// The framing that the streams (each read from its own beginning, which may fall inside a
// frame) share; nothing when they show none.
std::optional<Framing> LearnFraming(const std::vector<std::string_view>& streams);

// The frames of a stream as the hub cuts them with that framing (a text line without its
// end, any other frame whole), leaving out the first, which may have begun before the
// stream, and any frame cut short.
std::vector<std::string> CutFrames(const Framing& framing, std::string_view stream);

// A frame as CutFrames hands it, without its start and end.
std::string_view FrameBody(const Framing& framing, std::string_view frame);

}  // namespace scale
