#include "config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "port_address.h"
#include "scale/decoder.h"

namespace hub {
namespace {

constexpr std::size_t kLongestName = 64;

// Checks what is shared by the file and the flag: the port, line and format.
void CheckScale(ScaleConfig& scale, const std::string& where) {
  CheckScaleName(scale.name, where);
  if (scale.port.empty()) throw ConfigError(where + ".port: missing: name the scale's serial port");
  try {
    ParseUsbAddress(scale.port);
  } catch (const std::invalid_argument& problem) {
    throw ConfigError(where + ".port: " + problem.what());
  }
  if (scale.decoding.format != "auto") {
    try {
      scale::MakeDecoder(scale.decoding.format);
    } catch (const scale::FormatError& problem) {
      throw ConfigError(where + ".format: " + problem.what());
    }
  }
}

LineSettings Line(const std::string& text, const std::string& key) {
  try {
    return ParseLineSettings(text);
  } catch (const std::invalid_argument& problem) {
    throw ConfigError(key + ": " + problem.what());
  }
}

std::chrono::milliseconds Milliseconds(std::int64_t value, const std::string& key, std::int64_t least) {
  if (value < least || value > 86'400'000)
    throw ConfigError(key + ": must be from " + std::to_string(least) + " to 86400000 ms");
  return std::chrono::milliseconds(value);
}

ScaleConfig ScaleFromTable(const std::string& name, const toml::table& table, const std::string& where) {
  ScaleConfig scale;
  scale.name = name;
  for (const auto& [key, node] : table) {
    const std::string item = where + "." + std::string(key.str());
    const auto text = [&]() -> std::string {
      if (auto value = node.value<std::string>()) return *value;
      throw ConfigError(item + ": must be a string");
    };
    const auto integer = [&]() -> std::int64_t {
      if (auto value = node.value<std::int64_t>(); value && node.is_integer()) return *value;
      throw ConfigError(item + ": must be a whole number");
    };
    if (key == "port") scale.port = text();
    else if (key == "line") scale.line = Line(text(), item);
    else if (key == "format") scale.decoding.format = text();
    else if (key == "settle_ms") scale.decoding.settle_us = Milliseconds(integer(), item, 0).count() * 1000;
    else if (key == "silence_ms") scale.silence = Milliseconds(integer(), item, 100);
    else if (key == "tolerance") {
      const auto value = integer();
      if (value < 0 || value > 1'000'000) throw ConfigError(item + ": must be from 0 to 1000000");
      scale.decoding.tolerance = static_cast<int>(value);
    } else if (key == "tare") scale.tare = text();
    else if (key == "zero") scale.zero = text();
    else throw ConfigError(item + ": unknown key (port, line, format, settle_ms, silence_ms, "
                                  "tolerance, tare, zero)");
  }
  CheckScale(scale, where);
  return scale;
}

}  // namespace

void CheckScaleName(const std::string& name, const std::string& where) {
  const bool fits = !name.empty() && name.size() <= kLongestName && name.front() != '.' &&
                    std::all_of(name.begin(), name.end(), [](unsigned char c) {
                      return std::isalnum(c) || c == '-' || c == '_' || c == '.';
                    });
  if (!fits)
    throw ConfigError(where + ": the scale's name '" + name +
                      "' must be 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'");
}

HubConfig ParseConfig(std::string_view text, const std::string& source) {
  toml::table root;
  try {
    root = toml::parse(text, source);
  } catch (const toml::parse_error& error) {
    throw ConfigError(source + ":" + std::to_string(error.source().begin.line) + ": " +
                      std::string(error.description()));
  }
  HubConfig config;
  for (const auto& [key, node] : root) {
    if (key != "scale") throw ConfigError(source + ": " + std::string(key.str()) + ": unknown table");
    const toml::table* scales = node.as_table();
    if (!scales) throw ConfigError(source + ": scale: must be tables, as in [scale.NAME]");
    for (const auto& [name, table] : *scales) {
      const std::string where = source + ": scale." + std::string(name.str());
      if (!table.is_table()) throw ConfigError(where + ": must be a table, as in [scale.NAME]");
      config.scales.push_back(ScaleFromTable(std::string(name.str()), *table.as_table(), where));
    }
  }
  return config;
}

HubConfig LoadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return ParseConfig(text.str(), path);
}

ScaleConfig ParseScaleFlag(const std::string& flag) {
  const std::string where = "--scale " + flag;
  const auto equals = flag.find('=');
  if (equals == std::string::npos) throw ConfigError(where + ": expected NAME=PORT[,line=...][,format=...]");
  ScaleConfig scale;
  scale.name = flag.substr(0, equals);
  std::string rest = flag.substr(equals + 1);
  // The port comes first and may itself hold ':' (usb:0403:6001), never ','.
  auto comma = rest.find(',');
  scale.port = rest.substr(0, comma);
  while (comma != std::string::npos) {
    rest = rest.substr(comma + 1);
    comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    const auto is = item.find('=');
    const std::string key = item.substr(0, is);
    const std::string value = is == std::string::npos ? "" : item.substr(is + 1);
    std::int64_t number = 0;
    const auto whole = [&] {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (value.empty() || error != std::errc() || end != value.data() + value.size())
        throw ConfigError(where + ": " + key + ": must be a whole number");
      return number;
    };
    if (key == "line") scale.line = Line(value, where + ": line");
    else if (key == "format") scale.decoding.format = value;
    else if (key == "settle_ms") scale.decoding.settle_us = Milliseconds(whole(), where + ": settle_ms", 0).count() * 1000;
    else if (key == "silence_ms") scale.silence = Milliseconds(whole(), where + ": silence_ms", 100);
    else throw ConfigError(where + ": " + key + ": unknown setting (line, format, settle_ms, silence_ms)");
  }
  CheckScale(scale, where);
  return scale;
}

}  // namespace hub
