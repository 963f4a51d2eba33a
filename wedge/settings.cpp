/*
 * Reads the wedge's TOML settings into a Settings value and finds the default places of its files.
 * LoadSettingsFile hands the text to ParseSettings, which takes the top-level keys itself and
 * gives each scale's table to ReadScale; port keys go on through ReadPort to the hub's own parser.
 * Mistakes found on the way are thrown as SettingsError with the place they were found, and an
 * unknown key is a mistake too. ForScale and NeedsHub then answer questions about the parsed
 * result.
 */
#include "wedge/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "hub/config.h"
#include "scale/toml_reader.h"
#include "wedge/key_actions.h"

namespace wedge {
namespace {

using Toml = scale::TomlReader<SettingsError>;

// The keys of a scale's table that describe its port, read as the hub reads them.
const std::set<std::string, std::less<>> kPortKeys = {
    "port", "line", "format", "settle_ms", "silence_ms", "request", "request_ms",
    "reply_ms", "tolerance", "tare", "zero", "require_frame_stability"};

// Takes 5 as well as 5.0. The check of the node's type keeps out other values that the library
// might convert to a number.
double Number(const toml::node& node, const std::string& item) {
  if (auto value = node.value<double>(); value && (node.is_floating_point() || node.is_integer()))
    return *value;
  throw SettingsError(item + ": must be a number");
}

Trigger ReadTrigger(const std::string& text, const std::string& item) {
  if (text == "hotkey") return Trigger::hotkey;
  if (text == "stable") return Trigger::stable;
  if (text == "each") return Trigger::each;
  throw SettingsError(item + ": must be hotkey, stable or each");
}

// The hub's reading of the port keys: the table, with the file's [format] tables, given to
// the hub's configuration parser, so that both programs take and word them alike.
hub::ScaleConfig ReadPort(const std::string& name, const toml::table& keys,
                          const toml::node* formats, const std::string& source) {
  // Builds a small document of its own: port = "/dev/ttyUSB0" from the table of desk becomes a
  // [scale.desk] with just that key. Insert copies the nodes, so the parsed file stays as it was.
  toml::table document;
  toml::table scales;
  scales.insert(name, keys);
  document.insert("scale", std::move(scales));
  if (formats) document.insert("format", *formats);
  std::ostringstream text;
  text << toml::toml_formatter(document);
  try {
    auto config = hub::ParseConfig(text.str(), source);
    // One scale went in, so the first is the one wanted.
    return std::move(config.scales.at(0));
  } catch (const hub::ConfigError& problem) {
    // Rethrown under the wedge's own type, as that is the one main catches around loading.
    throw SettingsError(problem.what());
  }
}

// Where is the prefix for messages: "wedge.toml: scale.desk" and the key hotkey give "wedge.toml:
// scale.desk.hotkey: must name a key".
ScaleSettings ReadScale(const std::string& name, const toml::table& table,
                        const std::string& where, const toml::node* formats,
                        const std::string& source) {
  ScaleSettings scale;
  scale.name = name;
  try {
    hub::CheckScaleName(name, where);
  } catch (const hub::ConfigError& problem) {
    throw SettingsError(problem.what());
  }
  // Port keys are gathered first and parsed together after the loop, because the hub's parser
  // needs the whole table at once.
  toml::table port_keys;
  for (const auto& [key, node] : table) {
    const std::string item = where + "." + std::string(key.str());
    if (kPortKeys.contains(key.str())) {
      port_keys.insert(key, node);
    } else if (key == "trigger") {
      scale.trigger = ReadTrigger(Toml::Text(node, item), item);
    } else if (key == "hotkey") {
      scale.hotkey = Toml::Text(node, item);
      // Only emptiness is refused here; whether the name is a real key is not looked at.
      if (scale.hotkey.empty()) throw SettingsError(item + ": must name a key, as in \"F9\"");
    } else if (key == "stable") {
      scale.require_stable = Toml::Flag(node, item);
    } else if (key == "min_weight") {
      scale.min_weight = Number(node, item);
    } else if (key == "rearm_below") {
      scale.rearm_below = Number(node, item);
    } else if (key == "rearm_change") {
      scale.rearm_change = Number(node, item);
      // At 0 the slightest flicker of the weight would count as a new load.
      if (*scale.rearm_change <= 0) throw SettingsError(item + ": must be above 0");
    } else {
      throw SettingsError(item +
                          ": unknown key (trigger, hotkey, stable, min_weight, rearm_below, "
                          "rearm_change, port, line, format, settle_ms, silence_ms, request, "
                          "request_ms, reply_ms, tolerance, require_frame_stability)");
    }
  }
  if (!port_keys.empty()) {
    // A table with silence_ms but no port is refused, so that the setting is not quietly without
    // effect.
    if (!port_keys.contains("port"))
      throw SettingsError(where + ".port: missing: a scale read by the wedge needs its port");
    scale.port = ReadPort(name, port_keys, formats, source);
  }
  return scale;
}

}  // namespace

std::string_view ToString(Trigger trigger) {
  switch (trigger) {
    case Trigger::hotkey: return "hotkey";
    case Trigger::stable: return "stable";
    case Trigger::each: return "each";
  }
  // Reached only by a value outside the enum.
  return "?";
}

// The pointer leads to the static defaults or into scales, so it holds only while scales is
// unchanged. A table with a port is passed over even if the name matches, as that scale does not
// come from the hub.
const ScaleSettings* Settings::ForScale(const std::string& name) const {
  static const ScaleSettings defaults;
  if (scales.empty()) return &defaults;
  for (const auto& scale : scales)
    if (scale.name == name && !scale.port) return &scale;
  return nullptr;
}

// True without any table, since every scale of the hub is then meant, and true as soon as one
// table has no port. With a port in each table no hub is needed.
bool Settings::NeedsHub() const {
  if (scales.empty()) return true;
  for (const auto& scale : scales)
    if (!scale.port) return true;
  return false;
}

Settings ParseSettings(std::string_view text, const std::string& source) {
  const toml::table root = Toml::Parse(text, source);
  Settings settings;
  // Looked up ahead of the loop, so that each scale gets the layouts wherever the tables stand in
  // the file. It points into root and is used only while root lives.
  const toml::node* formats = root.get("format");
  // The line where each scale's table begins: lines[i] belongs to settings.scales[i], so both must
  // grow together.
  std::vector<toml::source_index> lines;
  for (const auto& [key, node] : root) {
    const std::string item = source + ": " + std::string(key.str());
    if (key == "hub") {
      settings.hub = Toml::Text(node, item);
      if (!settings.hub.starts_with("ws://"))
        throw SettingsError(item + ": must be a ws:// address, as in ws://127.0.0.1:8737/api/stream");
    } else if (key == "hub_token") {
      settings.hub_token = Toml::Text(node, item);
    } else if (key == "template") {
      settings.template_text = Toml::Text(node, item);
      try {
        // Checked on loading, so a wrong template stops the wedge at its start and not at the
        // first weight.
        CheckTemplate(settings.template_text);
      } catch (const TemplateError& problem) {
        throw SettingsError(source + ": " + problem.what());
      }
    } else if (key == "decimal_separator") {
      settings.decimal_separator = Toml::Text(node, item);
      // An empty text is refused too: empty inside Settings means the locale's separator, which a
      // file gets by leaving the key out.
      if (settings.decimal_separator != "." && settings.decimal_separator != ",")
        throw SettingsError(item + ": must be \".\" or \",\" (leave it out for the locale's)");
    } else if (key == "key_delay_ms") {
      settings.key_delay_ms = static_cast<int>(Toml::Integer(node, item, 0, 1000));
    } else if (key == "hotkey_wait_ms") {
      settings.hotkey_wait_ms = static_cast<int>(Toml::Integer(node, item, 0, 60000));
    } else if (key == "window") {
      settings.window = Toml::Text(node, item);
    } else if (key == "log") {
      settings.log = Toml::Text(node, item);
    } else if (key == "format") {
      continue;  // the layouts a port's format may name, read with that port
    } else if (key == "scale") {
      const toml::table* scales = node.as_table();
      if (!scales) throw SettingsError(item + ": must be tables, as in [scale.NAME]");
      for (const auto& [name, table] : *scales) {
        const std::string where = source + ": scale." + std::string(name.str());
        // Catches a setting placed right under [scale]: trigger = "each" there would otherwise
        // pass for a scale named trigger.
        if (!table.is_table()) throw SettingsError(where + ": must be a table, as in [scale.NAME]");
        settings.scales.push_back(
            ReadScale(std::string(name.str()), *table.as_table(), where, formats, source));
        lines.push_back(table.source().begin.line);
      }
    } else {
      throw SettingsError(item +
                          ": unknown key (hub, hub_token, template, decimal_separator, "
                          "key_delay_ms, hotkey_wait_ms, window, log, scale, format)");
    }
  }
  // Tables come back ordered by name; the scales keep the order of the file.
  std::vector<std::size_t> order(settings.scales.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lines[a] < lines[b]; });
  std::vector<ScaleSettings> in_file_order;
  // Each index occurs once, so no scale is moved from twice.
  for (std::size_t i : order) in_file_order.push_back(std::move(settings.scales[i]));
  settings.scales = std::move(in_file_order);
  return settings;
}

Settings LoadSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Thrown as the same type as a mistake in the text, so a caller handles both in one place.
  if (!in) throw SettingsError(path + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return ParseSettings(text.str(), path);
}

std::string DefaultSettingsPath() {
#ifdef _WIN32
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
    return std::string(appdata) + "\\Indicator\\wedge.toml";
#endif
  // An empty variable counts as unset. Windows comes here too when APPDATA is missing. Without
  // HOME the path starts at the current directory: ./.config/indicator/wedge.toml.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/indicator/wedge.toml";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.config/indicator/wedge.toml";
}

// Follows the same steps as DefaultSettingsPath with the variables for state:
// XDG_STATE_HOME=/srv/state gives /srv/state/indicator/wedge.log.
std::string DefaultLogPath() {
#ifdef _WIN32
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local)
    return std::string(local) + "\\Indicator\\wedge.log";
#endif
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::string(state) + "/indicator/wedge.log";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/state/indicator/wedge.log";
}

}  // namespace wedge

namespace wedge {

bool WriteStarterSettings(const std::string& path, std::string& why) {
  std::error_code error;
  // An existing file counts as success and is left alone, so the user's own settings are not
  // overwritten.
  if (std::filesystem::exists(path, error)) return true;
  // The error is not looked at: without the directory the file cannot be opened, and the test
  // after closing reports that.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  // Every line is commented out, so the file changes nothing until it is edited. The defaults are
  // written out by hand here and must be kept in step with those in wedge/settings.h.
  out << "# indicator-wedge's settings: uncomment a line to change it (see indicator-wedge(1)).\n"
         "# hub = \"ws://127.0.0.1:8737/api/stream\"\n"
         "# hub_token = \"\"\n"
         "# template = \"{value}{tab}\"        # also {unit} {kind} {scale} {enter}\n"
         "# decimal_separator = \".\"          # unset: the locale's\n"
         "# key_delay_ms = 0\n"
         "# hotkey_wait_ms = 3000\n"
         "# window = \"\"                      # typed only into windows whose title or class holds this\n"
         "\n"
         "# One table a scale; none: every scale of the hub, on F9.\n"
         "# [scale.desk]\n"
         "# trigger = \"hotkey\"               # or \"stable\" (once per load), \"each\" (each frame)\n"
         "# hotkey = \"F9\"\n"
         "# stable = true\n"
         "# min_weight = 0.05\n"
         "# rearm_below = 0\n"
         "# port = \"/dev/ttyUSB0\"            # read by the wedge itself, without a hub\n";
  // Closed before the test, because buffered text may reach the disk only now and a full disk
  // would show up here.
  out.close();
  if (!out) {
    why = path + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace wedge
