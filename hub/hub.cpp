#include "hub/hub.h"

#include <stdexcept>

#include "hub/reading_format.h"

namespace hub {

ScaleChannel::ScaleChannel(asio::io_context& io, ScaleConfig config,
                           const std::vector<Consumer*>& consumers)
    : config_(std::move(config)),
      consumers_(consumers),
      link_(io, config_, *this),
      held_timer_(io) {}

void ScaleChannel::Stop() {
  link_.Stop();
  held_timer_.cancel();
  DeliverHeld();
}

void ScaleChannel::OnReading(scale::Reading&& reading) {
  ++counters_.readings;
  if (reading.status == scale::Status::unparsed) ++counters_.unparsed;
  for (scale::Reading& passed : folder_.Offer(std::move(reading), RepeatFolder::Clock::now()))
    Deliver(std::move(passed));
  WaitForHeld();
}

void ScaleChannel::WaitForHeld() {
  const auto due = folder_.Due();
  if (!due || held_timer_.expiry() == *due) return;
  held_timer_.expires_at(*due);
  held_timer_.async_wait([this](boost::system::error_code error) {
    if (error) return;
    const auto now_due = folder_.Due();
    if (now_due && *now_due <= RepeatFolder::Clock::now()) DeliverHeld();
    WaitForHeld();
  });
}

void ScaleChannel::DeliverHeld() {
  if (auto held = folder_.TakeHeld(RepeatFolder::Clock::now())) Deliver(std::move(*held));
}

void ScaleChannel::Deliver(scale::Reading&& reading) {
  latest_ = std::move(reading);
  latest_json_.clear();
  for (Consumer* consumer : consumers_) consumer->OnReading(*this, *latest_);
}

const std::string& ScaleChannel::LatestJson() const {
  if (latest_json_.empty() && latest_) latest_json_ = ToJsonLine(*latest_);
  return latest_json_;
}

std::string ScaleChannel::Notice() const {
  if (config_.decoding.format != "auto" || Style() != "number") return "";
  return "no layout matched its frames: the catch-all style number reads the first number of "
         "each, and marks what it infers (\"inferred\" in each reading); describe the frames "
         "in a [format.NAME] table of the configuration, or with indicator-hub learn " +
         config_.port;
}

bool ScaleChannel::CountsAsStable(const scale::Reading& reading) const {
  return reading.stable && reading.status == scale::Status::ok && reading.value &&
         !(config_.require_frame_stability && reading.inferred.stable);
}

void ScaleChannel::CountDropped(std::string_view consumer, std::uint64_t readings) const {
  const auto count = dropped_.find(consumer);
  if (count != dropped_.end()) count->second += readings;
  else dropped_.emplace(consumer, readings);
}

void ScaleChannel::OnState(LinkState state, const std::string& reason) {
  DeliverHeld();
  reason_ = reason;
  if (state == LinkState::streaming) {
    if (streamed_) ++counters_.reconnects;
    streamed_ = true;
  }
  for (Consumer* consumer : consumers_) consumer->OnStateChange(*this);
}

void ScaleChannel::OnStyleChosen(std::string_view) {
  for (Consumer* consumer : consumers_) consumer->OnStyleChosen(*this);
}

ScaleChannel& Hub::Add(ScaleConfig config) {
  if (Find(config.name)) throw std::invalid_argument("two scales are named '" + config.name + "'");
  scales_.push_back(std::make_unique<ScaleChannel>(io_, std::move(config), consumers_));
  return *scales_.back();
}

void Hub::Start() {
  for (auto& scale : scales_) scale->Start();
}

void Hub::Stop() {
  for (auto& scale : scales_) scale->Stop();
}

ScaleChannel* Hub::Find(std::string_view name) const {
  for (const auto& scale : scales_)
    if (scale->Name() == name) return scale.get();
  return nullptr;
}

}  // namespace hub
