#pragma once
// The hub's configuration: a TOML file of [scale.NAME] tables, and --scale flags.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scale_config.h"

namespace hub {

// One line naming the file or flag, the key and the problem.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HubConfig {
  std::vector<ScaleConfig> scales;
};

HubConfig LoadConfigFile(const std::string& path);
// Source names the text in messages (the file's path).
HubConfig ParseConfig(std::string_view toml, const std::string& source);
// NAME=PORT[,line=9600:8N1][,format=auto][,settle_ms=N][,silence_ms=N]
ScaleConfig ParseScaleFlag(const std::string& flag);

// Names become parts of URLs, MQTT topics and file names: letters, digits, '-', '_' and
// '.', not starting with '.', at most 64. Throws ConfigError.
void CheckScaleName(const std::string& name, const std::string& where);

}  // namespace hub
