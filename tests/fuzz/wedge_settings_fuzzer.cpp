// The wedge's settings file: any bytes are settings or one SettingsError, never another
// exception and never a crash.
#include <cstdint>
#include <string_view>

#include "wedge/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)wedge::ParseSettings(std::string_view(reinterpret_cast<const char*>(data), size),
                               "wedge.toml");
  } catch (const wedge::SettingsError&) {
  }
  return 0;
}
