// A message from the hub's stream, as the wedge reads it: any bytes give a reading or
// nothing, never an exception; a reading has a scale and a finite value when it has one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wedge/stream_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  if (const auto reading = wedge::ReadingFromMessage(message)) {
    if (reading->value && !std::isfinite(*reading->value)) std::abort();
  }
  (void)wedge::ParseUtcMicroseconds(message);
  return 0;
}
