#pragma once
// Writes a frame layout as the [format.NAME] table that the layout parser reads back, with
// the keys the shipped layouts use: for a layout found by a program (the learn wizard) that a
// person pastes into the configuration.

#include <string>
#include <string_view>

#include "scale/layout.h"

namespace scale {

// The table, its header included and a newline after each line. What the parser takes,
// this writes, except a field of bits' point and unit codes and the tare and zero commands.
std::string WriteLayoutToml(const Layout& layout);

// Text as a TOML basic string, quotes included: control bytes and DEL escaped, the rest
// (UTF-8 included) as it is.
std::string TomlString(std::string_view text);

// Bytes as TOML writes them: a basic string with escapes ("\u0002\r\n"), or an array of
// byte values ([0x02, 0xFF]) when they hold a NUL or bytes from 0x7F up, which a TOML
// string cannot carry.
std::string TomlBytes(std::string_view bytes);

}  // namespace scale
