// The Linux end of the COM ports a test uses under Wine. A Windows test cannot make a
// pseudo-terminal, so it asks this program over TCP: each connection gets a PtyIndicator of
// its own, and the relay plays the indicator for it (send, receive, hang up, read the line).
// A connection may instead hold a mosquitto broker, which a Windows test cannot start either.
//
// Usage: pty_relay PORTS_LINK
// The Wine prefix maps COM<n> to PORTS_LINK/com<n>; the relay points PORTS_LINK at the
// directory where its PtyIndicators make their com<n> links. It prints the TCP port it
// listens on, then serves until its standard input closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "mosquitto_broker.h"
#include "private_ports_directory.h"
#include "pty_indicator.h"
#include "pty_relay_protocol.h"

namespace {

using namespace pty_relay;

std::filesystem::path PortsLink;

// Points the prefix's ports link at this relay's private ports directory, where its
// PtyIndicators make their com<n> links. Done before serving, so that no COM port of a test
// can lead through links an earlier relay left behind.
void PublishPortsDirectory() {
  const auto Staged = PortsLink.string() + ".new";
  std::filesystem::remove(Staged);
  std::filesystem::create_directory_symlink(PrivatePortsDirectory(), Staged);
  std::filesystem::rename(Staged, PortsLink);
}

bool ReadExactly(int Socket, void* Buffer, size_t Size) {
  auto* At = static_cast<char*>(Buffer);
  while (Size > 0) {
    const ssize_t Got = recv(Socket, At, Size, 0);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return false;
    At += Got;
    Size -= static_cast<size_t>(Got);
  }
  return true;
}

bool WriteAll(int Socket, const void* Buffer, size_t Size) {
  const auto* At = static_cast<const char*>(Buffer);
  while (Size > 0) {
    const ssize_t Put = send(Socket, At, Size, MSG_NOSIGNAL);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return false;
    At += Put;
    Size -= static_cast<size_t>(Put);
  }
  return true;
}

bool Reply(int Socket, Status Code, const std::string& Payload = {}) {
  const Header Head{Code, static_cast<uint32_t>(Payload.size())};
  return WriteAll(Socket, &Head, sizeof Head) && WriteAll(Socket, Payload.data(), Payload.size());
}

uint32_t NumberIn(const std::string& Payload) {
  uint32_t Value = 0;
  if (Payload.size() != sizeof Value) throw std::runtime_error("malformed request");
  std::memcpy(&Value, Payload.data(), sizeof Value);
  return Value;
}

std::string NumberPayload(uint32_t Value) {
  return std::string(reinterpret_cast<const char*>(&Value), sizeof Value);
}

// What one connection plays.
struct Played {
  std::unique_ptr<PtyIndicator> Indicator;
  std::unique_ptr<MosquittoBroker> Broker;
};

std::string Perform(Played& Line, uint8_t Code, const std::string& Payload) {
  if (Code == kStartBroker) {
    if (Line.Broker) Line.Broker->Start();
    else Line.Broker = std::make_unique<MosquittoBroker>();
    return NumberPayload(static_cast<uint32_t>(Line.Broker->Port()));
  }
  if (Code == kKillBroker) {
    if (!Line.Broker) throw std::runtime_error("no broker yet: start one first");
    Line.Broker->Kill();
    return {};
  }
  auto& Indicator = Line.Indicator;
  if (Code == kOpen) {
    Indicator = std::make_unique<PtyIndicator>(static_cast<int>(NumberIn(Payload)));
    return {};
  }
  if (!Indicator) throw std::runtime_error("no line yet: open one first");
  switch (Code) {
    case kSend:
      Indicator->Send(Payload);
      return {};
    case kReceive:
      return Indicator->Receive(std::chrono::milliseconds(NumberIn(Payload)));
    case kHangUp:
      Indicator->HangUp();
      return {};
    case kLineSettings: {
      const auto Line = Indicator->ReadLineSettings();
      const LineSettingsReply Settings{Line.Speed,        static_cast<uint8_t>(Line.DataBits),
                                       Line.Parity,       static_cast<uint8_t>(Line.StopBits),
                                       Line.SendsXonXoff, Line.HeedsXonXoff};
      return std::string(reinterpret_cast<const char*>(&Settings), sizeof Settings);
    }
  }
  throw std::runtime_error("unknown request " + std::to_string(Code));
}

// Connections being served: the relay ends after them, so that no broker outlives it.
std::mutex ServingMutex;
std::condition_variable ServingEnded;
int Serving = 0;

// One connection, one simulated indicator or broker; it goes when the test lets go of it.
void Serve(int Socket) {
  {
    Played Line;
    Header Request;
    std::string Payload;
    while (ReadExactly(Socket, &Request, sizeof Request)) {
      Payload.resize(Request.Length);
      if (!ReadExactly(Socket, Payload.data(), Payload.size())) break;
      bool Sent;
      try {
        Sent = Reply(Socket, kDone, Perform(Line, Request.Code, Payload));
      } catch (const std::exception& Error) {
        Sent = Reply(Socket, kFailed, Error.what());
      }
      if (!Sent) break;
    }
    close(Socket);
  }
  std::lock_guard Lock(ServingMutex);
  --Serving;
  ServingEnded.notify_all();
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "pty_relay: %s: %s\n", What, std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pty_relay PORTS_LINK\n");
    return 2;
  }
  PortsLink = argv[1];
  try {
    PublishPortsDirectory();
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "pty_relay: %s\n", Error.what());
    return 1;
  }

  const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Listener < 0) Fail("socket");
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), Size) != 0) Fail("bind");
  if (listen(Listener, 8) != 0) Fail("listen");
  if (getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size) != 0) Fail("getsockname");
  std::printf("%u\n", ntohs(Address.sin_port));
  std::fflush(stdout);

  // Serve until the one who started us closes our standard input.
  pollfd Watch[2] = {{Listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (poll(Watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (Watch[1].revents) {
      char Byte;
      if (read(STDIN_FILENO, &Byte, 1) <= 0) break;
    }
    if (Watch[0].revents & POLLIN) {
      const int Socket = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Socket < 0) continue;
      {
        std::lock_guard Lock(ServingMutex);
        ++Serving;
      }
      std::thread(Serve, Socket).detach();
    }
  }
  // The test has ended, and its connections with it.
  {
    std::unique_lock Lock(ServingMutex);
    ServingEnded.wait_for(Lock, std::chrono::seconds(5), [] { return Serving == 0; });
  }
  std::error_code Ignored;
  std::filesystem::remove(PortsLink, Ignored);
  return 0;
}
