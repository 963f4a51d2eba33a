/*
 * Turns the TOML configuration file, or a --scale or --mqtt flag, into the hub's settings, and
 * throws ConfigError naming the place and key when something does not fit. ParseConfig reads the
 * format layouts first, then hands each top-level table to its reader; scales from the file and
 * from the flag end in the same CheckScale. Settings that are not given keep the defaults of their
 * structs, and an unknown key is an error, so a misspelt one is not passed over.
 */
#include "hub/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "scale/toml_reader.h"

#include "hub/host_port.h"
#include "hub/serial/port_address.h"
#include "scale/decoder.h"
#include "scale/layout_table.h"

namespace hub {
namespace {

using Toml = scale::TomlReader<ConfigError>;

// Shared by scale names and format names.
constexpr std::size_t kLongestName = 64;

// Checks what is shared by the file and the flag: the port, line and format.
void CheckScale(ScaleConfig& scale, const std::string& where) {
  // Stands in for the layouts of a scale that has none set, as with ParseScaleFlag, which leaves
  // only the built-in styles to choose from.
  static const scale::Layouts none;
  CheckScaleName(scale.name, where);
  if (scale.port.empty()) throw ConfigError(where + ".port: missing: name the scale's serial port");
  // The parsed address is dropped; the call is made only for the exception it throws on a
  // malformed one.
  try {
    ParseUsbAddress(scale.port);
  } catch (const std::invalid_argument& problem) {
    throw ConfigError(where + ".port: " + problem.what());
  }
  // The decoder is made and thrown away, so that an unknown format name stops the start with the
  // key's name in the message. "auto" names no single decoder and is let through.
  if (scale.decoding.format != "auto") {
    try {
      scale::MakeDecoder(scale.decoding.format,
                         scale.decoding.layouts ? *scale.decoding.layouts : none);
    } catch (const scale::FormatError& problem) {
      throw ConfigError(where + ".format: " + problem.what());
    }
  }
}

// Rethrows the parser's complaint as a ConfigError that begins with the key, so that callers have
// one exception type to catch.
LineSettings Line(const std::string& text, const std::string& key) {
  try {
    return ParseLineSettings(text);
  } catch (const std::invalid_argument& problem) {
    throw ConfigError(key + ": " + problem.what());
  }
}

std::chrono::milliseconds Milliseconds(std::int64_t value, const std::string& key,
                                       std::int64_t least) {
  // The bounds are inclusive, and the upper one is a day. Least differs by key: settle_ms may be
  // 0, while request_ms and reply_ms start at 10.
  if (value < least || value > 86'400'000)
    throw ConfigError(key + ": must be from " + std::to_string(least) + " to 86400000 ms");
  return std::chrono::milliseconds(value);
}

// 0 (silence is how the device is: it sends when its print key is pressed), or 100 ms up.
std::chrono::milliseconds Silence(std::int64_t value, const std::string& key) {
  // Zero has to be let through before the range check, which would refuse it along with 1 to 99.
  if (value == 0) return std::chrono::milliseconds(0);
  if (value < 100 || value > 86'400'000)
    throw ConfigError(key + ": must be 0 (never), or from 100 to 86400000 ms");
  return std::chrono::milliseconds(value);
}

// Fills a scale from its [scale.NAME] table, key by key in whatever order the table gives them.
// Checks that need the whole scale wait until after the loop. Settle times are given in
// milliseconds but kept in microseconds, so settle_ms = 250 is stored as 250000.
ScaleConfig ScaleFromTable(const std::string& name, const toml::table& table,
                           const std::string& where,
                           const std::shared_ptr<const scale::Layouts>& layouts) {
  ScaleConfig scale;
  scale.name = name;
  scale.decoding.layouts = layouts;
  for (const auto& [key, node] : table) {
    const std::string item = where + "." + std::string(key.str());
    if (key == "port") scale.port = Toml::Text(node, item);
    else if (key == "line") scale.line = Line(Toml::Text(node, item), item);
    else if (key == "format") scale.decoding.format = Toml::Text(node, item);
    else if (key == "settle_ms")
      scale.decoding.settle_us = Milliseconds(Toml::Integer(node, item), item, 0).count() * 1000;
    else if (key == "silence_ms") scale.silence = Silence(Toml::Integer(node, item), item);
    else if (key == "request") scale.request = Toml::Text(node, item);
    else if (key == "request_ms")
      scale.request_every = Milliseconds(Toml::Integer(node, item), item, 10);
    else if (key == "reply_ms")
      scale.reply_within = Milliseconds(Toml::Integer(node, item), item, 10);
    else if (key == "tolerance")
      scale.decoding.tolerance = static_cast<int>(Toml::Integer(node, item, 0, 1'000'000));
    else if (key == "tare") scale.tare = Toml::Text(node, item);
    else if (key == "zero") scale.zero = Toml::Text(node, item);
    else if (key == "require_frame_stability")
      scale.require_frame_stability = Toml::Flag(node, item);
    else
      throw ConfigError(item +
                        ": unknown key (port, line, format, settle_ms, silence_ms, "
                        "request, request_ms, reply_ms, tolerance, tare, zero, "
                        "require_frame_stability)");
  }
  // Request is optional: leaving it out is fine, but giving it as an empty string is refused.
  if (scale.request && scale.request->empty())
    throw ConfigError(where + ".request: must not be empty");
  // Needs both the format and the layouts, so it comes last; it also catches a table without a
  // port.
  CheckScale(scale, where);
  return scale;
}

// [format.NAME] tables: layouts of frames the scales may name as their format.
std::shared_ptr<const scale::Layouts> ReadLayouts(const toml::node* node,
                                                  const std::string& source) {
  // Without a [format] table the result is an empty list, not a null pointer. The one list is
  // shared by all scales of the file.
  auto layouts = std::make_shared<scale::Layouts>();
  if (!node) return layouts;
  const toml::table* formats = node->as_table();
  if (!formats) throw ConfigError(source + ": format: must be tables, as in [format.NAME]");
  for (const auto& [key, table] : *formats) {
    const std::string name(key.str());
    const std::string where = source + ": format." + name;
    // The character is taken as unsigned because std::isalnum is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    const bool fits = !name.empty() && name.size() <= kLongestName &&
                      std::all_of(name.begin(), name.end(), [](unsigned char c) {
                        return std::isalnum(c) || c == '-' || c == '_';
                      });
    if (!fits)
      throw ConfigError(where + ": a format's name is 1 to 64 letters, digits, '-' or '_'");
    // A scale picks its format by name alone, so a layout named like a built-in style would make
    // that name ambiguous; "auto" is also special to CheckScale.
    if (name == "auto" || scale::IsBuiltInStyle(name))
      throw ConfigError(where + ": '" + name + "' is a built-in style's name: choose another");
    if (!table.is_table()) throw ConfigError(where + ": must be a table, as in [format.NAME]");
    try {
      // The layout's parser is given only "format.NAME" as its place, so the source is put in
      // front when its error is passed on.
      layouts->push_back(scale::ParseLayout(*table.as_table(), name, "format." + name));
    } catch (const scale::FormatError& problem) {
      throw ConfigError(source + ": " + problem.what());
    }
  }
  return layouts;
}

// The whole of Text as a decimal number; nothing for anything else.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that does not fit and still reports success, so "12ms"
  // gives 12 with past at the 'm'. Comparing past with end refuses it. A number too large for 64
  // bits comes back as an error, and a leading '+' is not accepted.
  const auto [past, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || past != end) return std::nullopt;
  return number;
}

// Reads the keys of a settings table through Read, which returns false for a key it
// does not know.
template <typename Read>
void ForEachKey(const toml::node& node, const std::string& where, const char* keys, Read read) {
  // Item is the full path of a key, such as "hub.toml: mqtt.port", and is passed to Read so that
  // its messages name the same place as those made here. Keys is only the text listed in the
  // error: a key added to a reader must be added to its list too.
  const toml::table* table = node.as_table();
  if (!table) throw ConfigError(where + ": must be a table");
  for (const auto& [key, value] : *table) {
    const std::string item = where + "." + std::string(key.str());
    if (!read(std::string(key.str()), value, item))
      throw ConfigError(item + ": unknown key (" + keys + ")");
  }
}

void ReadServer(const toml::node& node, const std::string& where, ServerConfig& server) {
  ForEachKey(node, where, "listen, token, allow_origins, ping_s",
             [&](const std::string& key, const toml::node& value, const std::string& item) {
               if (key == "listen") {
                 server.listen = Toml::Text(value, item);
                 // Checked as soon as it is read, so the message carries the key; a default left
                 // in place is not checked here.
                 CheckListenAddress(server.listen, item);
               } else if (key == "token") {
                 server.token = Toml::Text(value, item);
               } else if (key == "ping_s") {
                 server.ping_s = static_cast<int>(Toml::Integer(value, item, 1, 3600));
               } else if (key == "allow_origins") {
                 const toml::array* origins = value.as_array();
                 if (!origins) throw ConfigError(item + ": must be a list of origins");
                 // Origins are added to whatever the list already holds, and an empty array adds
                 // none.
                 for (const auto& origin : *origins)
                   server.allow_origins.push_back(Toml::Text(origin, item));
               } else {
                 return false;
               }
               return true;
             });
}

void ReadMqtt(const toml::node& node, const std::string& where, MqttConfig& mqtt) {
  ForEachKey(node, where, "host, port, client_id, user, password, ca_file, prefix, command_token",
             [&](const std::string& key, const toml::node& value, const std::string& item) {
               if (key == "host") mqtt.host = Toml::Text(value, item);
               else if (key == "port")
                 mqtt.port = static_cast<int>(Toml::Integer(value, item, 1, 65535));
               else if (key == "client_id") mqtt.client_id = Toml::Text(value, item);
               else if (key == "user") mqtt.user = Toml::Text(value, item);
               else if (key == "password") mqtt.password = Toml::Text(value, item);
               else if (key == "ca_file") mqtt.ca_file = Toml::Text(value, item);
               else if (key == "prefix") mqtt.prefix = Toml::Text(value, item);
               else if (key == "command_token") mqtt.command_token = Toml::Text(value, item);
               else return false;
               return true;
             });
  // Checked after the loop, so it covers the default prefix as well as one from the file. '#' and
  // '+' are MQTT's wildcards, which a topic being published to may not contain.
  if (mqtt.prefix.empty() || mqtt.prefix.find_first_of("#+") != std::string::npos)
    throw ConfigError(where + ".prefix: must be a topic without '#' or '+'");
}

void ReadLog(const toml::node& node, const std::string& where, LogConfig& log) {
  ForEachKey(node, where, "directory",
             [&](const std::string& key, const toml::node& value, const std::string& item) {
               if (key != "directory") return false;
               log.directory = Toml::Text(value, item);
               return true;
             });
}

// The upper bound of max_pages is written as a 64-bit shift because 1 << 40 would overflow an int.
void ReadRecords(const toml::node& node, const std::string& where, RecordsConfig& records) {
  ForEachKey(node, where, "database, hub, max_pages",
             [&](const std::string& key, const toml::node& value, const std::string& item) {
               if (key == "database") records.database = Toml::Text(value, item);
               else if (key == "hub") records.hub = Toml::Text(value, item);
               else if (key == "max_pages")
                 records.max_pages = Toml::Integer(value, item, 1, std::int64_t{1} << 40);
               else return false;
               return true;
             });
}

}  // namespace

void CheckListenAddress(const std::string& listen, const std::string& where) {
  const auto parsed = ParseHostPort(listen);
  // Both parts are required: unlike the broker's URL, a listening address has no default port to
  // fall back on.
  if (!parsed || parsed->host.empty() || !parsed->port)
    throw ConfigError(where + ": '" + listen + "' must be ADDRESS:PORT, as in 127.0.0.1:8737");
}

void ApplyMqttUrl(const std::string& url, MqttConfig& mqtt) {
  const std::string scheme = "mqtt://";
  std::string rest = url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : "";
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // The port is an optional: a missing one does not equal 0 and passes the test below, while an
  // explicit :0 is refused. Any '/' still in the host means a path was given, which is refused
  // too.
  const auto parsed = ParseHostPort(rest);
  // One colon parts a name or an IPv4 address from the port; an IPv6 address needs brackets.
  if (!parsed || parsed->host.empty() || parsed->host.find_first_of("/[]") != std::string::npos ||
      (!parsed->bracketed && parsed->host.find(':') != std::string::npos) || parsed->port == 0)
    throw ConfigError("--mqtt " + url +
                      ": expected mqtt://HOST, mqtt://HOST:PORT or mqtt://[IPv6]:PORT");
  mqtt.host = parsed->host;
  // 1883 is MQTT's standard port without TLS.
  mqtt.port = parsed->port.value_or(1883);
}

void CheckScaleName(const std::string& name, const std::string& where) {
  // The test for an empty name must come first, since front() on an empty string is undefined.
  // Unlike format names, scale names may hold dots, but not at the start.
  const bool fits = !name.empty() && name.size() <= kLongestName && name.front() != '.' &&
                    std::all_of(name.begin(), name.end(), [](unsigned char c) {
                      return std::isalnum(c) || c == '-' || c == '_' || c == '.';
                    });
  if (!fits)
    throw ConfigError(where + ": the scale's name '" + name +
                      "' must be 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'");
}

// Builds the whole configuration from TOML text; source only goes into messages. The first error
// throws, so the caller never gets a half-filled result.
HubConfig ParseConfig(std::string_view text, const std::string& source) {
  const toml::table root = Toml::Parse(text, source);
  HubConfig config;
  // Read before the loop, because each scale's format is checked against these layouts as the
  // scale is read, wherever the tables stand in the file.
  const auto layouts = ReadLayouts(root.get("format"), source);
  std::vector<toml::source_index> lines;  // where each scale's table starts
  for (const auto& [key, node] : root) {
    if (key == "format") continue;
    if (key == "server") {
      ReadServer(node, source + ": server", config.server);
      continue;
    }
    if (key == "mqtt") {
      ReadMqtt(node, source + ": mqtt", config.mqtt);
      continue;
    }
    if (key == "log") {
      ReadLog(node, source + ": log", config.log);
      continue;
    }
    if (key == "records") {
      ReadRecords(node, source + ": records", config.records);
      continue;
    }
    if (key != "scale")
      throw ConfigError(source + ": " + std::string(key.str()) +
                        ": unknown table (scale, format, server, mqtt, log, records)");
    const toml::table* scales = node.as_table();
    if (!scales) throw ConfigError(source + ": scale: must be tables, as in [scale.NAME]");
    for (const auto& [name, table] : *scales) {
      const std::string where = source + ": scale." + std::string(name.str());
      if (!table.is_table()) throw ConfigError(where + ": must be a table, as in [scale.NAME]");
      config.scales.push_back(
          ScaleFromTable(std::string(name.str()), *table.as_table(), where, layouts));
      // Must go along with the push into config.scales: the sort below uses the same index for
      // both lists.
      lines.push_back(table.source().begin.line);
    }
  }
  // Tables come back ordered by name; scales keep the order of the file.
  std::vector<std::size_t> order(config.scales.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lines[a] < lines[b]; });
  std::vector<ScaleConfig> in_file_order;
  // Each index occurs once in order, so no scale is moved from twice.
  for (std::size_t i : order) in_file_order.push_back(std::move(config.scales[i]));
  config.scales = std::move(in_file_order);
  return config;
}

HubConfig LoadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path + ": cannot be read");
  std::stringstream text;
  // Inserting an empty file's buffer sets the fail bit of text, but str() still gives an empty
  // string, which is parsed like any other text.
  text << in.rdbuf();
  return ParseConfig(text.str(), path);
}

// Reads a scale from one flag: floor=usb:0403:6001,settle_ms=250 gives the name "floor", the port
// "usb:0403:6001" and a settle time of 250000 microseconds. It knows fewer keys than the file
// does, and a setting given twice keeps the last value.
ScaleConfig ParseScaleFlag(const std::string& flag) {
  const std::string where = "--scale " + flag;
  // Only the first '=' parts the name from the rest; later ones belong to the port or the
  // settings.
  const auto equals = flag.find('=');
  if (equals == std::string::npos)
    throw ConfigError(where + ": expected NAME=PORT[,line=...][,format=...]");
  ScaleConfig scale;
  scale.name = flag.substr(0, equals);
  std::string rest = flag.substr(equals + 1);
  // The port comes first and may itself hold ':' (usb:0403:6001), never ','.
  auto comma = rest.find(',');
  // With no comma, substr gets npos as its length and takes all of rest, and the loop below does
  // not run.
  scale.port = rest.substr(0, comma);
  while (comma != std::string::npos) {
    // Comma is a position in rest, so it has to be looked up again each time rest is cut.
    rest = rest.substr(comma + 1);
    comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    const auto is = item.find('=');
    const std::string key = item.substr(0, is);
    // An item without '=' is all key and has an empty value. A trailing comma makes an empty item,
    // whose empty key is refused as an unknown setting.
    const std::string value = is == std::string::npos ? "" : item.substr(is + 1);
    // Called only in the branches that need a number, so a text value such as a format's name is
    // not tested as one.
    const auto whole = [&] {
      const auto number = WholeNumber(value);
      if (!number) throw ConfigError(where + ": " + key + ": must be a whole number");
      return *number;
    };
    if (key == "line") scale.line = Line(value, where + ": line");
    else if (key == "format") scale.decoding.format = value;
    else if (key == "settle_ms")
      scale.decoding.settle_us = Milliseconds(whole(), where + ": settle_ms", 0).count() * 1000;
    else if (key == "silence_ms") scale.silence = Silence(whole(), where + ": silence_ms");
    else if (key == "require_frame_stability") {
      if (value != "true" && value != "false")
        throw ConfigError(where + ": require_frame_stability: must be true or false");
      scale.require_frame_stability = value == "true";
    } else
      throw ConfigError(where + ": " + key +
                        ": unknown setting (line, format, settle_ms, silence_ms, "
                        "require_frame_stability)");
  }
  // The name and port have not been checked until here, so an empty one, as in "=usb:0403:6001" or
  // "floor=", is refused at this point.
  CheckScale(scale, where);
  return scale;
}

}  // namespace hub
