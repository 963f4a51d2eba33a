/*
 * Carries readings from the hub's stream and from local ports to the typer. Both sources meet in
 * Take, which keeps the latest reading and asks the scale's rules; Type then expands the template,
 * sends the keys, and marks the load as typed. A hotkey or "Type now" goes through Press and
 * Decide, which either use a recent reading or leave the press waiting, with a timer, for Take to
 * fulfil. Say and ShowStatus pass notices and state on to the user and the watching face.
 */
#include "wedge/wedge.h"

#include <ctime>
#include <filesystem>
#include <set>

#include "hub/reading_format.h"
#include "wedge/value_text.h"

namespace wedge {
namespace {

using Clock = std::chrono::steady_clock;

// A reading younger than this stands for the weight at a hotkey press; an older one is
// waited past.
constexpr auto kFresh = std::chrono::seconds(1);

// The local time of day, HH:MM:SS.
std::string ClockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // Windows takes the two arguments in the opposite order to POSIX.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

// Ties one port's link to its scale state, so its readings go straight to Take without a lookup by
// name. Only the streaming state counts as connected.
class Wedge::PortListener final : public hub::ScaleLink::Listener {
 public:
  PortListener(Wedge& wedge, ScaleState& scale, std::string name)
      : wedge_(wedge), scale_(scale), name_(std::move(name)) {}
  void OnReading(scale::Reading&& reading) override { wedge_.Take(scale_, reading); }
  void OnState(hub::LinkState state, const std::string& reason) override {
    wedge_.SourceState(name_, state == hub::LinkState::streaming);
    wedge_.Say(name_ + ": " + std::string(hub::ToString(state)) +
                (reason.empty() ? "" : " (" + reason + ")"));
  }

 private:
  Wedge& wedge_;
  ScaleState& scale_;
  std::string name_;
};

// What is kept for one scale, whether it comes from a port or the hub. The link is declared after
// the listener it refers to, so it is destroyed first. Link and listener stay null for a hub
// scale, and that is how the other methods tell the two apart.
struct Wedge::ScaleState {
  ScaleState(asio::io_context& io, const ScaleSettings& its_settings)
      : settings(its_settings), rules(its_settings), hotkey_timer(io) {}
  const ScaleSettings& settings;
  TypingRules rules;
  std::optional<scale::Reading> latest;
  Clock::time_point latest_at;
  asio::steady_timer hotkey_timer;
  std::unique_ptr<PortListener> listener;
  std::unique_ptr<hub::ScaleLink> link;  // a port of its own
  bool told_stability = false;
};

Wedge::Wedge(asio::io_context& io, const Settings& settings, Typer& typer, std::string separator,
             std::function<void(const std::string&)> say)
    : io_(io),
      settings_(settings),
      typer_(typer),
      separator_(std::move(separator)),
      say_(std::move(say)) {
  // An unset path means the default one, while a path set to empty turns the log off.
  const std::string log = settings_.log.value_or(DefaultLogPath());
  if (!log.empty()) {
    // A failure here needs no handling of its own: the open below fails as well and is reported.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
    log_.open(log, std::ios::app | std::ios::binary);
    if (log_) Say("typed values are logged in " + log);
    else Say("the log " + log + " cannot be written: typed values go to standard output only");
  }
}

// Links are stopped while the scale states and the members their listeners call into still exist.
Wedge::~Wedge() {
  for (auto& [name, scale] : scales_)
    if (scale->link) scale->link->Stop();
}

bool Wedge::Start(Hotkeys* hotkeys) {
  // A set, so a key shared by several scales is grabbed once; OnHotkey then presses each of them.
  std::set<std::string> keys;
  if (settings_.scales.empty()) keys.insert(ScaleSettings{}.hotkey);
  for (const auto& scale : settings_.scales)
    if (scale.trigger == Trigger::hotkey) keys.insert(scale.hotkey);
  bool all = true;
  for (const auto& key : keys) {
    if (!hotkeys) break;
    if (auto problem = hotkeys->Grab(key); !problem.empty()) {
      Say(problem);
      all = false;
    } else {
      Say("hotkey " + key + ": types the weight");
    }
  }
  for (const auto& settings : settings_.scales) {
    if (!settings.port) continue;
    auto state = std::make_unique<ScaleState>(io_, settings);
    state->listener = std::make_unique<PortListener>(*this, *state, settings.name);
    state->link = std::make_unique<hub::ScaleLink>(io_, *settings.port, *state->listener);
    // Entered as not connected before the link starts, so the status stays unconnected until the
    // port streams.
    sources_[settings.name] = false;
    state->link->Start();
    Say(settings.name + ": reading " + settings.port->port + " (" + std::string(ToString(settings.trigger)) + ")");
    scales_[settings.name] = std::move(state);
  }
  if (settings_.NeedsHub()) {
    sources_["hub"] = false;
    stream_ = std::make_unique<StreamSource>(io_, settings_.hub, settings_.hub_token, *this);
    // Without a usable address there is no asker, and Press falls back to a recent reading or the
    // next one.
    if (const auto address = ParseStreamAddress(settings_.hub))
      asker_ = std::make_unique<HubAsker>(io_, *address, settings_.hub_token);
    stream_->Start();
  }
  ShowStatus();
  return all;
}

// Hub scales get their state on their first reading, since their names are not known beforehand.
// Null means the settings have no entry that applies to the name.
Wedge::ScaleState* Wedge::StateFor(const std::string& name) {
  if (auto it = scales_.find(name); it != scales_.end()) return it->second.get();
  const ScaleSettings* settings = settings_.ForScale(name);
  if (!settings) return nullptr;  // a scale of the hub's the settings leave out
  auto& state = scales_[name];
  state = std::make_unique<ScaleState>(io_, *settings);
  ShowStatus();  // one more scale to choose from
  return state.get();
}

void Wedge::OnReading(scale::Reading&& reading) {
  ScaleState* scale = StateFor(reading.scale);
  // A scale the settings leave out, or one of the same name read from a port of our own.
  if (!scale || scale->link) return;
  Take(*scale, reading);
}

void Wedge::Take(ScaleState& state, const scale::Reading& reading) {
  ScaleState* scale = &state;
  if (!scale->told_stability && reading.status == scale::Status::ok) {
    scale->told_stability = true;
    Say(reading.scale + ": " +
         (reading.inferred.stable
              ? "the frames carry no stability: a weight unchanged for the settle time counts as stable"
              : "stable as the frames say"));
  }
  // Stored whatever its status, before the rules run, so a later press judges the newest reading
  // and reports its refusal.
  scale->latest = reading;
  scale->latest_at = Clock::now();
  const Outcome outcome = scale->rules.OnReading(reading);
  if (outcome.type) {
    // The reading may have fulfilled a waiting press, whose timeout must not be reported any more.
    scale->hotkey_timer.cancel();
    Type(*scale, reading, outcome.note);
  }
}

void Wedge::OnHotkey(const std::string& key) {
  bool any = false;
  for (auto& [name, scale] : scales_) {
    if (scale->settings.trigger != Trigger::hotkey || scale->settings.hotkey != key) continue;
    any = true;
    Press(*scale, name, key);
  }
  if (!any) Say(key + ": not typed: no scale has sent a reading yet");
}

void Wedge::TypeNow() {
  // With no choice made, the first scale in name order is taken, the same one ShowStatus shows.
  const auto chosen = chosen_.empty() ? scales_.begin() : scales_.find(chosen_);
  if (chosen == scales_.end()) return Say("Type now: not typed: no scale has sent a reading yet");
  Press(*chosen->second, chosen->first, "Type now");
}

// Checks the pause first, so a press made while paused never starts a wait. A hub scale waits
// first and asks second; a port of its own is asked first, as the answer comes back over the same
// link.
void Wedge::Press(ScaleState& scale, const std::string& name, const std::string& by) {
  if (paused_) return Say(by + ": " + name + ": not typed: typing is paused");
  if (!scale.link && asker_) {
    // Waiting for the next reading before the hub is asked: the frame asked for may come on
    // the stream before the hub's answer does.
    Decide(scale, name, by, nullptr);
    if (!scale.rules.HotkeyWaiting()) return;
    ScaleState* pressed = &scale;  // scales are never removed
    // The answer comes later, when a streamed reading may already have fulfilled the press.
    // Checking that it still waits keeps one press from typing twice.
    return asker_->Ask(name, [this, pressed, name, by](Asked asked, const std::string& why) {
      if (asked == Asked::failed) Say(by + ": " + name + ": the hub was not asked for a frame: " + why);
      // A scale that sends by itself: a recent reading stands for the weight of the press.
      if (asked != Asked::yes && pressed->rules.HotkeyWaiting())
        if (const scale::Reading* latest = Fresh(*pressed)) Decide(*pressed, name, by, latest);
    });
  }
  // Once the device has been asked for a frame, the stored reading is passed over in favour of the
  // one to come.
  const bool asked = scale.link && scale.link->AskNow();
  Decide(scale, name, by, asked ? nullptr : Fresh(scale));
}

// A reading 999 ms old still counts, one of 1000 ms does not. The pointer leads into the scale's
// own stored reading, which the next Take overwrites, so it should not be kept.
const scale::Reading* Wedge::Fresh(const ScaleState& scale) const {
  return scale.latest && Clock::now() - scale.latest_at < kFresh ? &*scale.latest : nullptr;
}

void Wedge::Decide(ScaleState& scale, const std::string& name, const std::string& by,
                   const scale::Reading* latest) {
  // Read before OnHotkey, which sets the flag itself. It shows whether a timer is already running
  // for an earlier press.
  const bool was_waiting = scale.rules.HotkeyWaiting();
  const Outcome outcome = scale.rules.OnHotkey(latest);
  if (outcome.type) {
    scale.hotkey_timer.cancel();
    // Latest is not null here: the rules never answer a null reading with type.
    Type(scale, *latest, outcome.note);
  } else if (!outcome.note.empty()) {
    scale.hotkey_timer.cancel();
    Say(by + ": " + name + ": not typed: " + outcome.note);
  } else if (!was_waiting) {
    // Only a new wait starts the timer, so a repeated press does not extend it. With a wait of
    // 2000 ms, a second press at 1500 still expires at 2000.
    ScaleState* waiting = &scale;
    waiting->hotkey_timer.expires_after(std::chrono::milliseconds(settings_.hotkey_wait_ms));
    waiting->hotkey_timer.async_wait([this, waiting, by, name](const boost::system::error_code& error) {
      // Cancelling gives an error, but a handler already queued can still run without one, so the
      // waiting flag is checked too.
      if (error || !waiting->rules.HotkeyWaiting()) return;
      Say(by + ": " + name + ": not typed: " + waiting->rules.OnHotkeyExpired());
    });
  }
}

void Wedge::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  Say(paused ? "paused: nothing is typed until typing is resumed" : "typing resumed");
}

void Wedge::ChooseScale(const std::string& scale) {
  if (!scales_.contains(scale) || chosen_ == scale) return;
  chosen_ = scale;
  Say("Type now types " + scale);
}

void Wedge::WatchStatus(std::function<void(const FaceStatus&)> watcher) {
  watcher_ = std::move(watcher);
  ShowStatus();
}

void Wedge::OnSourceState(bool connected) { SourceState("hub", connected); }

// A source seen for the first time starts as false, so an unconnected report for it changes
// nothing and is dropped.
void Wedge::SourceState(const std::string& source, bool connected) {
  bool& known = sources_[source];
  if (known == connected) return;
  known = connected;
  ShowStatus();
}

void Wedge::Say(const std::string& line) {
  say_(line);
  status_.notice = line;
  ShowStatus();
}

void Wedge::ShowStatus() {
  status_.paused = paused_;
  // Connected means that there is at least one source and none of them is down.
  status_.connected = !sources_.empty();
  for (const auto& [source, connected] : sources_) status_.connected &= connected;
  status_.scales.clear();
  for (const auto& [name, scale] : scales_) status_.scales.push_back(name);
  status_.scale = chosen_.empty() && !scales_.empty() ? scales_.begin()->first : chosen_;
  if (watcher_) watcher_(status_);
}

void Wedge::Type(ScaleState& scale, const scale::Reading& reading, const std::string& note) {
  if (paused_) {
    // Marking the load as typed also keeps the pause notice from repeating for the same load.
    scale.rules.Typed(reading);  // passed over: not typed once typing resumes either
    return Say(reading.scale + ": not typed: typing is paused");
  }
  const TemplateFields fields{ValueText(reading, separator_), reading.unit,
                              std::string(scale::ToString(reading.kind)), reading.scale};
  const KeyActions actions = Expand(settings_.template_text, fields);
  const TypeResult result = typer_.Type(actions);
  // The load is not marked as typed on failure, so it stays armed and a later reading or press can
  // try again.
  if (!result.typed) {
    Say(reading.scale + ": not typed: " + result.problem);
    return;
  }
  scale.rules.Typed(reading);
  const std::string line = "typed " + Describe(actions) + "  scale " + reading.scale + "  (" +
                           note + ")  reading " + hub::ToRawLine(reading);
  status_.last_typed = fields.value + (reading.unit.empty() ? "" : " " + reading.unit) + " (" +
                       reading.scale + ") at " + ClockTime();
  Say(line);
  if (log_.is_open()) {
    log_ << line << '\n';
    // Flushed line by line, so what was typed is not left in the buffer if the program ends
    // abruptly.
    log_.flush();
  }
}

}  // namespace wedge
