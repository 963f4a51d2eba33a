#pragma once
// hub/ holds the hub's core: the loop and its scales, each scale's link, the configuration
// and a reading's written forms; the parts around it have folders of their own (cli/,
// serial/, serve/, service/; hub/README.md maps them and the way their includes go).
//
// Every scale of one hub, on one event loop, and what consumes their readings and state
// changes (the command line's output, the servers, the logs). Consumers are called on the
// loop as each reading is made; they must not block it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/asio.h"
#include "hub/repeat_folder.h"
#include "scale/reading.h"
#include "hub/scale_config.h"
#include "hub/scale_link.h"

namespace hub {

class ScaleChannel;

class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual void OnReading(const ScaleChannel& scale, const scale::Reading& reading) = 0;
  // scale.State() and scale.Reason() tell the new state.
  virtual void OnStateChange(const ScaleChannel& scale) = 0;
  // Auto-detection chose scale.Style().
  virtual void OnStyleChosen(const ScaleChannel& /*scale*/) {}
};

struct ScaleCounters {
  std::uint64_t readings = 0;
  std::uint64_t unparsed = 0;
  std::uint64_t reconnects = 0;  // times the scale streamed again after losing its port
};

// One scale: its link, its latest reading and counters.
class ScaleChannel final : private ScaleLink::Listener {
 public:
  ScaleChannel(asio::io_context& io, ScaleConfig config, const std::vector<Consumer*>& consumers);

  const ScaleConfig& Config() const { return config_; }
  const std::string& Name() const { return config_.name; }
  LinkState State() const { return link_.State(); }
  const std::string& Reason() const { return reason_; }
  std::string_view Style() const { return link_.Style(); }
  std::string_view StyleReason() const { return link_.StyleReason(); }
  // What a person should know about how the scale is read, in one line; empty when nothing.
  // Now: auto-detection found no layout and settled on the catch-all number, with where to
  // describe the frames.
  std::string Notice() const;
  // Whether a reading counts as a stable weight for what acts on one (a capture, read
  // --stable): stable with a weight, and, when the scale requires the frame's own word, not
  // stable by the settle rule alone.
  bool CountsAsStable(const scale::Reading& reading) const;
  const std::optional<scale::Reading>& Latest() const { return latest_; }
  // The latest reading as JSON text (as `read --json` prints it, "" before the first): made
  // once for every consumer that sends it on, the first time one asks.
  const std::string& LatestJson() const;
  const ScaleCounters& Counters() const { return counters_; }
  // Readings a consumer let go because it could not keep up (it keeps the newest), by the
  // consumer's name. Consumers see the scale as const; what they drop is their own tally,
  // kept here so that /metrics finds every consumer's. A consumer that may drop counts 0
  // for every scale as it starts, so that its counts are there before the first drop.
  void CountDropped(std::string_view consumer, std::uint64_t readings) const;
  const std::map<std::string, std::uint64_t, std::less<>>& Dropped() const { return dropped_; }
  bool HasCommand(Command command) const { return link_.HasCommand(command); }
  CommandResult Send(Command command) { return link_.Send(command); }
  // Demand mode: a frame asked for now (a program acting on a key press).
  bool AskNow() { return link_.AskNow(); }

  void Start() { link_.Start(); }
  void Stop();

 private:
  void OnReading(scale::Reading&& reading) override;
  void Deliver(scale::Reading&& reading);
  // Passes on a held repeat before anything else is said about the scale.
  void DeliverHeld();
  void WaitForHeld();
  void OnState(LinkState state, const std::string& reason) override;
  void OnStyleChosen(std::string_view style) override;

  const ScaleConfig config_;
  const std::vector<Consumer*>& consumers_;
  ScaleLink link_;
  RepeatFolder folder_;
  asio::steady_timer held_timer_;
  std::string reason_;
  std::optional<scale::Reading> latest_;
  mutable std::string latest_json_;  // "" until asked for
  ScaleCounters counters_;
  mutable std::map<std::string, std::uint64_t, std::less<>> dropped_;
  bool streamed_ = false;
};

class Hub {
 public:
  explicit Hub(asio::io_context& io) : io_(io) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Throws std::invalid_argument for a name already taken, scale::FormatError for a format
  // that names no style.
  ScaleChannel& Add(ScaleConfig config);
  // Consumers must outlive the hub's loop.
  void Subscribe(Consumer& consumer) { consumers_.push_back(&consumer); }

  void Start();
  void Stop();

  const std::vector<std::unique_ptr<ScaleChannel>>& Scales() const { return scales_; }
  ScaleChannel* Find(std::string_view name) const;

 private:
  asio::io_context& io_;
  std::vector<Consumer*> consumers_;
  std::vector<std::unique_ptr<ScaleChannel>> scales_;
};

}  // namespace hub
