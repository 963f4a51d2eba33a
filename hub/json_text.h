#pragma once
// The one way the hub writes JSON text. Its values may hold bytes from outside (request
// targets, scale and port names, frames, reasons): bytes that are not UTF-8 become U+FFFD,
// so writing the text never throws.

#include <string>

#include <nlohmann/json.hpp>

namespace hub {

template <typename Json>
std::string JsonText(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hub
