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
#include "wedge/face.h"
#include "wedge/hotkeys.h"
#include "wedge/hub_asker.h"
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

  // The face's menu, on the loop: the chosen scale's weight typed as its hotkey would type
  // it; typing paused (what comes meanwhile is passed over, not typed later); the scale
  // "Type now" types.
  void TypeNow();
  void SetPaused(bool paused);
  void ChooseScale(const std::string& scale);
  // Called on the loop with what a face shows, at once and whenever it changes.
  void WatchStatus(std::function<void(const FaceStatus&)> watcher);

  void OnReading(scale::Reading&& reading) override;
  void OnSourceNotice(const std::string& notice) override { Say(notice); }
  void OnSourceState(bool connected) override;

 private:
  struct ScaleState;
  class PortListener;

  ScaleState* StateFor(const std::string& scale);
  // A press of a hotkey or of "Type now" for Scale: its weight typed, now or when it comes.
  void Press(ScaleState& scale, const std::string& name, const std::string& by);
  // The press decided on Latest (a reading recent enough to stand for the weight now), or
  // waiting for the next reading when there is none (a device was asked for a frame).
  void Decide(ScaleState& scale, const std::string& name, const std::string& by,
              const scale::Reading* latest);
  // The scale's latest reading when it is recent enough to stand for the weight now.
  const scale::Reading* Fresh(const ScaleState& scale) const;
  void Say(const std::string& line);
  void SourceState(const std::string& source, bool connected);
  void ShowStatus();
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
  std::unique_ptr<HubAsker> asker_;
  bool paused_ = false;
  std::string chosen_;  // "Type now"'s scale; empty: the first there is
  std::map<std::string, bool> sources_;  // "hub" and each port's scale: connected or not
  FaceStatus status_;
  std::function<void(const FaceStatus&)> watcher_;
};

}  // namespace wedge
