#pragma once
// The wedge's settings: a TOML file (~/.config/indicator/wedge.toml unless --config names
// another) with the typing's keys at the top and one [scale.NAME] table a scale. A scale
// with a port is read by the wedge itself; every other scale comes from the hub's stream.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hub/scale_config.h"

namespace wedge {

// One line naming the file, the key and the problem, as the hub's configuration words them.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Trigger { hotkey, stable, each };
std::string_view ToString(Trigger trigger);

struct ScaleSettings {
  std::string name;             // empty: the defaults for every scale of the hub
  Trigger trigger = Trigger::hotkey;
  std::string hotkey = "F9";    // a key's name: F1..F24, Pause, Scroll_Lock, ...
  bool require_stable = true;   // "stable = false": a moving weight is typed too
  std::optional<double> min_weight;  // typed only above this
  // The same load is typed once: the wedge types again after the weight has gone back to
  // rearm_below or under, or moved away from the typed value by more than rearm_change.
  double rearm_below = 0;
  std::optional<double> rearm_change;
  // Set when the wedge reads the scale's port itself (port, line, format, request, ...).
  std::optional<hub::ScaleConfig> port;
};

struct Settings {
  std::string hub = "ws://127.0.0.1:8737/api/stream";
  std::string hub_token;       // sent as Authorization: Bearer when set
  std::string template_text = "{value}{tab}";
  std::string decimal_separator;  // empty: the locale's (LC_NUMERIC)
  int key_delay_ms = 0;
  int hotkey_wait_ms = 3000;   // how long a hotkey press waits for a weight it may type
  std::string window;          // typed only where the focused window's title or class holds this
  // The typed values' log file (besides standard output); unset: DefaultLogPath(); empty:
  // standard output only.
  std::optional<std::string> log;
  std::vector<ScaleSettings> scales;  // in the file's order; none: every scale of the hub

  // The settings of a scale of the hub's: its table, else the defaults; nothing when
  // tables name scales and this is none of them.
  const ScaleSettings* ForScale(const std::string& name) const;
  bool NeedsHub() const;
};

Settings ParseSettings(std::string_view toml, const std::string& source);
Settings LoadSettingsFile(const std::string& path);
// $XDG_CONFIG_HOME/indicator/wedge.toml, else $HOME/.config/indicator/wedge.toml; on
// Windows %APPDATA%\Indicator\wedge.toml.
std::string DefaultSettingsPath();
// Writes a settings file naming every setting with its default, commented out, unless Path
// exists already. False, with Why, when it cannot be written.
bool WriteStarterSettings(const std::string& path, std::string& why);
// $XDG_STATE_HOME/indicator/wedge.log, else $HOME/.local/state/indicator/wedge.log; on
// Windows %LOCALAPPDATA%\Indicator\wedge.log.
std::string DefaultLogPath();

}  // namespace wedge
