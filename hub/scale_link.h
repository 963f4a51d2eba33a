#pragma once
// One scale's serial connection on the hub's event loop: opens the port with its line
// settings, turns what arrives into readings, and keeps the scale connected: a port that
// fails or falls silent is closed and opened again after a back-off, forever.

#include <array>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "hub/asio.h"
#include "hub/backoff.h"
#include "hub/serial/read_pacing.h"
#include "scale/reading_assembler.h"
#include "hub/scale_config.h"
#include "hub/serial/serial_port.h"

namespace hub {

// connecting: not yet opened; streaming: bytes arrive; silent: closed after the silence
// time, being opened again; lost: the port failed or cannot be opened, being opened again.
enum class LinkState { connecting, streaming, silent, lost };
std::string_view ToString(LinkState state);

enum class Command { tare, zero };
std::string_view ToString(Command command);
// busy: the line has not yet taken the commands before it (kCommandsWaiting of them).
enum class CommandResult { sent, unsupported, not_connected, busy };
inline constexpr std::size_t kCommandsWaiting = 8;

class ScaleLink {
 public:
  class Listener {
   public:
    virtual void OnReading(scale::Reading&& reading) = 0;
    virtual void OnState(LinkState state, const std::string& reason) = 0;
    virtual void OnStyleChosen(std::string_view /*style*/) {}
    // The wait before the next attempt to open the port, as it is scheduled.
    virtual void OnRetryScheduled(std::chrono::milliseconds /*wait*/) {}

   protected:
    ~Listener() = default;
  };

  // Throws scale::FormatError for a format that names no style.
  ScaleLink(asio::io_context& io, const ScaleConfig& config, Listener& listener);
  ScaleLink(const ScaleLink&) = delete;
  ScaleLink& operator=(const ScaleLink&) = delete;

  void Start();
  // Closes the port and cancels every wait; no event follows.
  void Stop();

  LinkState State() const { return state_; }
  std::string_view Style() const { return assembler_.Style(); }
  std::string_view StyleReason() const { return assembler_.StyleReason(); }
  // Demand mode: asks the device for a frame now, unless a reply is awaited already (a
  // program acting on a key press wants the weight of that moment). False when the scale
  // has no request or its port is not open.
  bool AskNow();
  bool HasCommand(Command command) const;
  CommandResult Send(Command command);

 private:
  void TryOpen();
  void Read();
  void ReadAfter(std::chrono::nanoseconds wait);
  void WatchSilence();
  // Demand mode: asks for a frame, and waits for the reply or for the time to ask again.
  void Ask();
  void AskAt(std::chrono::steady_clock::time_point when);
  void Fail(LinkState state, const std::string& reason);
  void ChangeState(LinkState state, const std::string& reason);
  void WriteNext();
  std::optional<std::string> CommandBytes(Command command) const;

  const ScaleConfig& config_;
  Listener& listener_;
  SerialPort port_;
  asio::steady_timer retry_timer_;
  asio::steady_timer silence_timer_;
  asio::steady_timer read_timer_;
  asio::steady_timer request_timer_;
  ReadPacing pacing_;
  scale::ReadingAssembler assembler_;
  Backoff backoff_;
  LinkState state_ = LinkState::connecting;
  bool style_reported_ = false;
  bool stopped_ = false;
  unsigned connection_ = 0;  // which opening a handler belongs to
  std::chrono::steady_clock::time_point last_data_;
  std::chrono::steady_clock::time_point last_request_;
  bool awaiting_reply_ = false;
  std::deque<std::string> writes_;
  std::array<char, 4096> buffer_;
};

}  // namespace hub
