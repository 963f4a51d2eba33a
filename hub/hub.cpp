#include "hub.h"

#include <stdexcept>

namespace hub {

ScaleChannel::ScaleChannel(asio::io_context& io, ScaleConfig config,
                           const std::vector<Consumer*>& consumers)
    : config_(std::move(config)), consumers_(consumers), link_(io, config_, *this) {}

void ScaleChannel::OnReading(scale::Reading&& reading) {
  ++counters_.readings;
  if (reading.status == scale::Status::unparsed) ++counters_.unparsed;
  latest_ = std::move(reading);
  for (Consumer* consumer : consumers_) consumer->OnReading(*this, *latest_);
}

void ScaleChannel::OnState(LinkState state, const std::string& reason) {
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
