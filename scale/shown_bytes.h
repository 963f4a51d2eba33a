#pragma once
// Bytes as a person reads them in a message or a terminal: control bytes by name (<STX>,
// <CR>), DEL as <DEL>, bytes from 0x80 up as \xNN, the rest as they are. The one way the
// hub and its tools show a frame.

#include <string>
#include <string_view>

namespace scale {

std::string ShownBytes(std::string_view bytes);

}  // namespace scale
