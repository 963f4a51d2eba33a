#pragma once
// The wedge at work: readings from the hub's stream or from ports of its own go through
// each scale's typing rules, and what they allow is typed and logged. Platform-free: the
// typer and the hotkeys are the platform's, given to it.

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "hub/asio.h"
#include "hub/scale_link.h"
#include "wedge/hotkeys.h"
#include "wedge/settings.h"
#include "wedge/stream_source.h"
#include "wedge/typer.h"
#include "wedge/typing_rules.h"

namespace wedge {

class Wedge : public ReadingListener {
 public:
  // Say: one line for the user (standard output). Separator: the value's decimal separator.
  Wedge(asio::io_context& io, const Settings& settings, Typer& typer, std::string separator,
        std::function<void(const std::string&)> say);
  ~Wedge();

  // Grabs the scales' hotkeys (through Hotkeys, when there are any) and starts the sources.
  // False when a hotkey could not be had: its problem said.
  bool Start(Hotkeys* hotkeys);
  void OnHotkey(const std::string& key);

  void OnReading(scale::Reading&& reading) override;
  void OnSourceNotice(const std::string& notice) override { say_(notice); }

 private:
  struct ScaleState;
  class PortListener;

  ScaleState* StateFor(const std::string& scale);
  // A reading of Scale, from whichever source reads it.
  void Take(ScaleState& scale, const scale::Reading& reading);
  void Type(ScaleState& scale, const scale::Reading& reading, const std::string& note);

  asio::io_context& io_;
  const Settings& settings_;
  Typer& typer_;
  std::string separator_;
  std::function<void(const std::string&)> say_;
  std::ofstream log_;
  std::map<std::string, std::unique_ptr<ScaleState>> scales_;
  std::unique_ptr<StreamSource> stream_;
  asio::steady_timer restore_timer_;
};

}  // namespace wedge
