#pragma once
// What a test inside Wine says to the pty relay outside it. One TCP connection on the
// loopback is one simulated indicator, or one MQTT broker. A request is an opcode, a 32-bit payload
// length and the payload; a reply is a status, a length and a payload (on failure, the error's
// text). Both ends run on x86, so integers travel in their native little-endian form.

#include <cstdint>

namespace pty_relay {

// The environment variable that tells a test the relay's TCP port.
constexpr const char* kPortVariable = "INDICATOR_PTY_RELAY";

enum Op : uint8_t {
  kOpen = 'O',          // payload: uint32 COM number; makes COM<n> name a fresh pty
  kSend = 'S',          // payload: the bytes the indicator sends
  kReceive = 'R',       // payload: uint32 milliseconds to wait for the first byte
  kHangUp = 'H',        // no payload
  kLineSettings = 'L',  // no payload; replies with a LineSettingsReply
  // A mosquitto broker on a free loopback port, gone with the connection. No payload;
  // replies with the uint32 port. After kKillBroker it starts again on the same port.
  kStartBroker = 'B',
  kKillBroker = 'K',  // no payload; the broker dies without a goodbye to anyone
};

enum Status : uint8_t { kDone = 0, kFailed = 1 };

#pragma pack(push, 1)
struct Header {
  uint8_t Code;  // an Op in a request, a Status in a reply
  uint32_t Length;
};

struct LineSettingsReply {
  uint32_t Speed;
  uint8_t DataBits;
  uint8_t Parity;
  uint8_t StopBits;
  uint8_t SendsXonXoff;
  uint8_t HeedsXonXoff;
};
#pragma pack(pop)

}  // namespace pty_relay
