#include "hub/scale_link.h"

#include "hub/serial/port_address.h"

namespace hub {
namespace {

std::int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string_view ToString(LinkState state) {
  switch (state) {
    case LinkState::connecting:
      return "connecting";
    case LinkState::streaming:
      return "streaming";
    case LinkState::silent:
      return "silent";
    case LinkState::lost:
      return "lost";
  }
  return "lost";
}

std::string_view ToString(Command command) { return command == Command::tare ? "tare" : "zero"; }

ScaleLink::ScaleLink(asio::io_context& io, const ScaleConfig& config, Listener& listener)
    : config_(config),
      listener_(listener),
      port_(io),
      retry_timer_(io),
      silence_timer_(io),
      read_timer_(io),
      request_timer_(io),
      pacing_(CharacterTime(config.line)),
      assembler_(config.name, config.decoding) {}

void ScaleLink::Start() {
  listener_.OnState(state_, "");
  TryOpen();
}

void ScaleLink::Stop() {
  stopped_ = true;
  ++connection_;
  retry_timer_.cancel();
  silence_timer_.cancel();
  read_timer_.cancel();
  request_timer_.cancel();
  port_.Close();
}

void ScaleLink::TryOpen() {
  std::string problem;
  const auto path = LocatePort(config_.port, problem);
  if (!path) return Fail(LinkState::lost, problem);
  if (const auto error = port_.Open(*path, config_.line))
    return Fail(LinkState::lost, *path + ": " + error.message());
  ++connection_;
  assembler_.Restart();
  pacing_.Restart();
  writes_.clear();
  last_data_ = std::chrono::steady_clock::now();
  awaiting_reply_ = false;
  if (config_.request) {
    Ask();
  } else if (config_.silence.count() == 0) {
    // A device that sends only when its print key is pressed: an open port is all there is.
    backoff_.Reset();
    ChangeState(LinkState::streaming, "");
  } else {
    WatchSilence();
  }
  Read();
}

void ScaleLink::Ask() {
  if (writes_.size() < kCommandsWaiting) {
    writes_.push_back(*config_.request);
    if (writes_.size() == 1) WriteNext();
  }
  awaiting_reply_ = true;
  last_request_ = std::chrono::steady_clock::now();
  AskAt(last_request_ + config_.reply_within);
}

bool ScaleLink::AskNow() {
  if (!config_.request || stopped_ || !port_.IsOpen()) return false;
  if (!awaiting_reply_) Ask();
  return true;
}

// One timer for both waits: for the reply while one is awaited, else for the next request.
void ScaleLink::AskAt(std::chrono::steady_clock::time_point when) {
  request_timer_.expires_at(when);
  request_timer_.async_wait(
      [this, connection = connection_](const boost::system::error_code& error) {
        if (error || connection != connection_) return;
        if (awaiting_reply_)
          ChangeState(LinkState::silent,
                      "no reply within " + std::to_string(config_.reply_within.count()) + " ms");
        Ask();
      });
}

void ScaleLink::Read() {
  port_.ReadSome(
      asio::buffer(buffer_),
      [this, connection = connection_](const boost::system::error_code& error, std::size_t size) {
        if (connection != connection_) return;  // closed since: stopped, or failed by a timer
        if (error) return Fail(LinkState::lost, error.message());
        last_data_ = std::chrono::steady_clock::now();
        if (state_ != LinkState::streaming) {
          backoff_.Reset();
          ChangeState(LinkState::streaming, "");
        }
        bool replied = false;
        assembler_.Feed(std::string_view(buffer_.data(), size), NowMicroseconds(),
                        [&](scale::Reading&& reading) {
                          replied = true;
                          listener_.OnReading(std::move(reading));
                        });
        if (replied && awaiting_reply_) {
          awaiting_reply_ = false;
          AskAt(std::max(last_request_ + config_.request_every, std::chrono::steady_clock::now()));
        }
        if (!style_reported_ && !assembler_.Style().empty()) {
          style_reported_ = true;
          listener_.OnStyleChosen(assembler_.Style());
        }
        ReadAfter(pacing_.After(std::string_view(buffer_.data(), size), size == buffer_.size()));
      });
}

void ScaleLink::ReadAfter(std::chrono::nanoseconds wait) {
  if (wait == std::chrono::nanoseconds::zero()) return Read();
  read_timer_.expires_after(wait);
  read_timer_.async_wait([this, connection = connection_](const boost::system::error_code& error) {
    if (!error && connection == connection_) Read();
  });
}

// One wait per silence period, not one per chunk: the timer looks at when data last came.
void ScaleLink::WatchSilence() {
  silence_timer_.expires_at(last_data_ + config_.silence);
  silence_timer_.async_wait(
      [this, connection = connection_](const boost::system::error_code& error) {
        if (error || connection != connection_) return;
        if (std::chrono::steady_clock::now() - last_data_ >= config_.silence)
          return Fail(LinkState::silent,
                      "no data for " + std::to_string(config_.silence.count()) + " ms");
        WatchSilence();
      });
}

void ScaleLink::Fail(LinkState state, const std::string& reason) {
  if (stopped_) return;
  ++connection_;
  silence_timer_.cancel();
  read_timer_.cancel();
  request_timer_.cancel();
  port_.Close();
  ChangeState(state, reason);
  const auto wait = backoff_.Next();
  listener_.OnRetryScheduled(wait);
  retry_timer_.expires_after(wait);
  retry_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error && !stopped_) TryOpen();
  });
}

void ScaleLink::ChangeState(LinkState state, const std::string& reason) {
  if (state == state_) return;
  state_ = state;
  listener_.OnState(state, reason);
}

std::optional<std::string> ScaleLink::CommandBytes(Command command) const {
  const auto& configured = command == Command::tare ? config_.tare : config_.zero;
  if (configured) return configured;
  return command == Command::tare ? assembler_.TareCommand() : assembler_.ZeroCommand();
}

bool ScaleLink::HasCommand(Command command) const { return CommandBytes(command).has_value(); }

CommandResult ScaleLink::Send(Command command) {
  const auto bytes = CommandBytes(command);
  if (!bytes) return CommandResult::unsupported;
  if (!port_.IsOpen()) return CommandResult::not_connected;
  if (writes_.size() >= kCommandsWaiting) return CommandResult::busy;
  writes_.push_back(*bytes);
  if (writes_.size() == 1) WriteNext();
  return CommandResult::sent;
}

void ScaleLink::WriteNext() {
  port_.Write(asio::buffer(writes_.front()),
              [this, connection = connection_](const boost::system::error_code& error) {
                if (connection != connection_) return;
                if (error) return Fail(LinkState::lost, error.message());
                writes_.pop_front();
                if (!writes_.empty()) WriteNext();
              });
}

}  // namespace hub
