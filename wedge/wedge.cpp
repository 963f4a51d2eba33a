#include "wedge/wedge.h"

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
// Keys remapped for a character the layout lacks are given back this long after typing.
constexpr auto kKeymapKept = std::chrono::seconds(5);

}  // namespace

class Wedge::PortListener final : public hub::ScaleLink::Listener {
 public:
  PortListener(Wedge& wedge, ScaleState& scale, std::string name)
      : wedge_(wedge), scale_(scale), name_(std::move(name)) {}
  void OnReading(scale::Reading&& reading) override { wedge_.Take(scale_, reading); }
  void OnState(hub::LinkState state, const std::string& reason) override {
    wedge_.say_(name_ + ": " + std::string(hub::ToString(state)) +
                (reason.empty() ? "" : " (" + reason + ")"));
  }

 private:
  Wedge& wedge_;
  ScaleState& scale_;
  std::string name_;
};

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
      say_(std::move(say)),
      restore_timer_(io) {
  const std::string log = settings_.log.value_or(DefaultLogPath());
  if (!log.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
    log_.open(log, std::ios::app | std::ios::binary);
    if (log_) say_("typed values are logged in " + log);
    else say_("the log " + log + " cannot be written: typed values go to standard output only");
  }
}

Wedge::~Wedge() {
  for (auto& [name, scale] : scales_)
    if (scale->link) scale->link->Stop();
}

bool Wedge::Start(Hotkeys* hotkeys) {
  std::set<std::string> keys;
  if (settings_.scales.empty()) keys.insert(ScaleSettings{}.hotkey);
  for (const auto& scale : settings_.scales)
    if (scale.trigger == Trigger::hotkey) keys.insert(scale.hotkey);
  bool all = true;
  for (const auto& key : keys) {
    if (!hotkeys) break;
    if (auto problem = hotkeys->Grab(key); !problem.empty()) {
      say_(problem);
      all = false;
    } else {
      say_("hotkey " + key + ": types the weight");
    }
  }
  for (const auto& settings : settings_.scales) {
    if (!settings.port) continue;
    auto state = std::make_unique<ScaleState>(io_, settings);
    state->listener = std::make_unique<PortListener>(*this, *state, settings.name);
    state->link = std::make_unique<hub::ScaleLink>(io_, *settings.port, *state->listener);
    state->link->Start();
    say_(settings.name + ": reading " + settings.port->port + " (" + std::string(ToString(settings.trigger)) + ")");
    scales_[settings.name] = std::move(state);
  }
  if (settings_.NeedsHub()) {
    stream_ = std::make_unique<StreamSource>(io_, settings_.hub, settings_.hub_token, *this);
    stream_->Start();
  }
  return all;
}

Wedge::ScaleState* Wedge::StateFor(const std::string& name) {
  if (auto it = scales_.find(name); it != scales_.end()) return it->second.get();
  const ScaleSettings* settings = settings_.ForScale(name);
  if (!settings) return nullptr;  // a scale of the hub's the settings leave out
  auto& state = scales_[name];
  state = std::make_unique<ScaleState>(io_, *settings);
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
    say_(reading.scale + ": " +
         (reading.inferred.stable
              ? "the frames carry no stability: a weight unchanged for the settle time counts as stable"
              : "stable as the frames say"));
  }
  scale->latest = reading;
  scale->latest_at = Clock::now();
  const Outcome outcome = scale->rules.OnReading(reading);
  if (outcome.type) {
    scale->hotkey_timer.cancel();
    Type(*scale, reading, outcome.note);
  }
}

void Wedge::OnHotkey(const std::string& key) {
  bool any = false;
  for (auto& [name, scale] : scales_) {
    if (scale->settings.trigger != Trigger::hotkey || scale->settings.hotkey != key) continue;
    any = true;
    const bool asked = scale->link && scale->link->AskNow();
    const bool fresh = scale->latest && Clock::now() - scale->latest_at < kFresh;
    const Outcome outcome = scale->rules.OnHotkey(!asked && fresh ? &*scale->latest : nullptr);
    if (outcome.type) {
      Type(*scale, *scale->latest, outcome.note);
    } else if (!outcome.note.empty()) {
      say_(key + ": " + name + ": not typed: " + outcome.note);
    } else {
      ScaleState* waiting = scale.get();
      const std::string scale_name = name;
      waiting->hotkey_timer.expires_after(std::chrono::milliseconds(settings_.hotkey_wait_ms));
      waiting->hotkey_timer.async_wait([this, waiting, key, scale_name](const boost::system::error_code& error) {
        if (error || !waiting->rules.HotkeyWaiting()) return;
        say_(key + ": " + scale_name + ": not typed: " + waiting->rules.OnHotkeyExpired());
      });
    }
  }
  if (!any) say_(key + ": not typed: no scale has sent a reading yet");
}

void Wedge::Type(ScaleState& scale, const scale::Reading& reading, const std::string& note) {
  const TemplateFields fields{ValueText(reading, separator_), reading.unit,
                              std::string(scale::ToString(reading.kind)), reading.scale};
  const KeyActions actions = Expand(settings_.template_text, fields);
  const TypeResult result = typer_.Type(actions);
  if (!result.typed) {
    say_(reading.scale + ": not typed: " + result.problem);
    return;
  }
  scale.rules.Typed(reading);
  const std::string line = "typed " + Describe(actions) + "  scale " + reading.scale + "  (" +
                           note + ")  reading " + hub::ToRawLine(reading);
  say_(line);
  if (log_.is_open()) {
    log_ << line << '\n';
    log_.flush();
  }
  restore_timer_.expires_after(kKeymapKept);
  restore_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) typer_.RestoreKeymap();
  });
}

}  // namespace wedge
