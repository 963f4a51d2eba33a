#pragma once
// Writes frames of any layout described as data, for a weight of one's choosing: the
// simulator plays a layout of a user's file with it, and the tests make frames of layouts
// the library does not ship. The layout's own sample is the frame's pattern, where it has
// one: bytes no field says anything of, padding and the weight's style (zeros or blanks, a
// '+') are kept from it.

#include <string>

#include "scale/frame_writer.h"
#include "scale/layout.h"

namespace scale {

// The whole frame, start, end and checksum included. Status words are chosen to say the
// sample's stability, kind and sign. Throws FormatError when the layout has fields of
// bits or binary digits, which are not written, or when the weight does not fit its
// columns.
std::string WriteLayoutFrame(const Layout& layout, const Sample& sample);

// The decimals the layout's sample shows (or its weight's implied decimals), and its
// weight: what the simulator plays a layout at.
Sample LayoutSample(const Layout& layout);

}  // namespace scale
