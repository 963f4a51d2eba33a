// The far end of a COM port for tests under Wine. A Windows process cannot make a
// pseudo-terminal, so each PtyIndicator asks the pty relay outside Wine (started with the
// test by run_under_wine.sh) for one and plays the indicator through it over TCP.
#include <cstring>
#include <stdexcept>
#include <string>

#include "pty_indicator.h"
#include "wine/relay_connection_win32.h"

using namespace pty_relay;

struct PtyIndicator::Impl {
  int Number = 0;
  RelayConnection Relay;

  std::string Call(Op Code, const std::string& Payload = {}) { return Relay.Call(Code, Payload); }
};

PtyIndicator::PtyIndicator(int ComNumber) : FImpl(std::make_unique<Impl>()) {
  FImpl->Number = ComNumber;
  FImpl->Call(kOpen, RelayConnection::NumberPayload(static_cast<uint32_t>(ComNumber)));
}

PtyIndicator::~PtyIndicator() = default;

std::string PtyIndicator::PortName() const { return "COM" + std::to_string(FImpl->Number); }

void PtyIndicator::Send(std::string_view Bytes) { FImpl->Call(kSend, std::string(Bytes)); }

std::string PtyIndicator::Receive(std::chrono::milliseconds Timeout) {
  return FImpl->Call(kReceive,
                     RelayConnection::NumberPayload(static_cast<uint32_t>(Timeout.count())));
}

void PtyIndicator::HangUp() { FImpl->Call(kHangUp); }

PtyIndicator::LineSettings PtyIndicator::ReadLineSettings() const {
  const std::string Reply = FImpl->Call(kLineSettings);
  LineSettingsReply Settings;
  if (Reply.size() != sizeof Settings) throw std::runtime_error("pty relay: short reply");
  std::memcpy(&Settings, Reply.data(), sizeof Settings);
  return LineSettings{
      .Speed = Settings.Speed,
      .DataBits = Settings.DataBits,
      .Parity = Settings.Parity != 0,
      .StopBits = Settings.StopBits,
      .SendsXonXoff = Settings.SendsXonXoff != 0,
      .HeedsXonXoff = Settings.HeedsXonXoff != 0,
  };
}
