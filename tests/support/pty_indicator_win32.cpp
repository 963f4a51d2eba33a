// The far end of a COM port for tests under Wine. A Windows process cannot make a
// pseudo-terminal, so each PtyIndicator asks the pty relay outside Wine (started with the
// test by run_under_wine.sh) for one and plays the indicator through it over TCP.
#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pty_indicator.h"
#include "wine/pty_relay_protocol.h"

namespace {

using namespace pty_relay;

[[noreturn]] void Fail(const std::string& What) {
  throw std::runtime_error("pty relay: " + What + " (error " +
                           std::to_string(WSAGetLastError()) + ")");
}

void StartWinsock() {
  static const bool Started = [] {
    WSADATA Data;
    if (WSAStartup(MAKEWORD(2, 2), &Data) != 0) Fail("WSAStartup");
    return true;
  }();
  (void)Started;
}

std::string NumberPayload(uint32_t Value) {
  return std::string(reinterpret_cast<const char*>(&Value), sizeof Value);
}

}  // namespace

struct PtyIndicator::Impl {
  int Number = 0;
  SOCKET Socket = INVALID_SOCKET;

  void Connect() {
    const char* Port = std::getenv(kPortVariable);
    if (!Port)
      throw std::runtime_error(std::string(kPortVariable) +
                               " is not set: run the test through run_under_wine.sh");
    StartWinsock();
    Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (Socket == INVALID_SOCKET) Fail("socket");
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<u_short>(std::atoi(Port)));
    if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
      Fail("connect to port " + std::string(Port));
  }

  void SendAll(const char* Data, size_t Size) {
    while (Size > 0) {
      const int Put = send(Socket, Data, static_cast<int>(Size), 0);
      if (Put <= 0) Fail("send");
      Data += Put;
      Size -= static_cast<size_t>(Put);
    }
  }

  void ReceiveExactly(char* Data, size_t Size) {
    while (Size > 0) {
      const int Got = recv(Socket, Data, static_cast<int>(Size), 0);
      if (Got <= 0) Fail("receive");
      Data += Got;
      Size -= static_cast<size_t>(Got);
    }
  }

  // One request, one reply; a failure on the relay's side comes back as its message.
  std::string Call(Op Code, const std::string& Payload = {}) {
    const Header Request{Code, static_cast<uint32_t>(Payload.size())};
    SendAll(reinterpret_cast<const char*>(&Request), sizeof Request);
    SendAll(Payload.data(), Payload.size());
    Header Answer;
    ReceiveExactly(reinterpret_cast<char*>(&Answer), sizeof Answer);
    std::string Result(Answer.Length, '\0');
    ReceiveExactly(Result.data(), Result.size());
    if (Answer.Code != kDone) throw std::runtime_error("pty relay: " + Result);
    return Result;
  }
};

PtyIndicator::PtyIndicator(int ComNumber) : FImpl(std::make_unique<Impl>()) {
  FImpl->Number = ComNumber;
  FImpl->Connect();
  FImpl->Call(kOpen, NumberPayload(static_cast<uint32_t>(ComNumber)));
}

PtyIndicator::~PtyIndicator() {
  if (FImpl->Socket != INVALID_SOCKET) closesocket(FImpl->Socket);
}

std::string PtyIndicator::PortName() const { return "COM" + std::to_string(FImpl->Number); }

void PtyIndicator::Send(std::string_view Bytes) {
  FImpl->Call(kSend, std::string(Bytes));
}

std::string PtyIndicator::Receive(std::chrono::milliseconds Timeout) {
  return FImpl->Call(kReceive, NumberPayload(static_cast<uint32_t>(Timeout.count())));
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
