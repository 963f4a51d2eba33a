// The stream's WebSocket frames on bytes alone: the server's frames with each length
// encoding, and a client's frames read one by one, with every way a client can break the
// protocol and the close code it gets for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/serve/websocket_frames.h"

namespace hub::serve::websocket_frames {
namespace {

using Kind = ClientFrame::Kind;

constexpr std::size_t message_limit = 1024;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// A client frame: First is the first byte (FIN, reserved bits, opcode); the payload is
// masked with a fixed key. Size_bytes 2 or 8 forces that length encoding, as a client may
// wrongly do.
std::string ClientBytes(int first, const std::string& payload, int size_bytes = 0,
                        bool masked = true) {
  std::string frame(1, static_cast<char>(first));
  const int mask_bit = masked ? 0x80 : 0;
  const std::uint64_t size = payload.size();
  if (size_bytes == 0 && size < 126) {
    frame += static_cast<char>(mask_bit | static_cast<int>(size));
  } else if (size_bytes == 2 || (size_bytes == 0 && size <= 0xffff)) {
    frame += static_cast<char>(mask_bit | 126);
    frame += Bytes({static_cast<int>(size >> 8), static_cast<int>(size & 0xff)});
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift & 0xff);
  }
  const std::string key = "\x12\x34\x56\x78";
  if (masked) frame += key;
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return frame;
}

constexpr int fin = 0x80;
constexpr int text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xa;

TEST(WebSocketFrames, ServerFramesAreWholeUnmaskedAndTakeTheShortestLength) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  const Case cases[] = {
      {0, Bytes({0x81, 0})},
      {125, Bytes({0x81, 125})},
      {126, Bytes({0x81, 126, 0, 126})},
      {65535, Bytes({0x81, 126, 0xff, 0xff})},
      {65536, Bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string payload(c.size, 'x');
    std::string out = "before";
    AppendFrame(out, Opcode::text, payload);
    EXPECT_EQ(out, "before" + c.header + payload);
  }
  std::string control;
  AppendFrame(control, Opcode::pong, "abc");
  AppendCloseFrame(control, close_code::too_big);
  EXPECT_EQ(control, Bytes({0x8a, 3, 'a', 'b', 'c', 0x88, 2, 0x03, 0xf1}));
}

struct Expected {
  Kind kind;
  std::uint16_t code = 0;
  std::string payload = "";
};

struct ReadCase {
  const char* what;
  std::vector<std::string> frames;  // sent one after another
  std::vector<Expected> expected;   // one a frame, up to a violation
};

TEST(WebSocketFrames, ReadsClientFramesAndRefusesWhatBreaksTheProtocol) {
  const std::string most(message_limit, 'm');
  const ReadCase cases[] = {
      {"text", {ClientBytes(fin | text, "hello")}, {{Kind::data}}},
      {"binary at the limit, 16-bit length", {ClientBytes(fin | binary, most)}, {{Kind::data}}},
      {"ping and its payload",
       {ClientBytes(fin | ping, "are you there")},
       {{Kind::ping, 0, "are you there"}}},
      {"pong", {ClientBytes(fin | pong, "x")}, {{Kind::pong}}},
      {"close with a code",
       {ClientBytes(fin | close, Bytes({0x03, 0xe8}) + "bye")},
       {{Kind::close, 1000}}},
      {"close with a private code",
       {ClientBytes(fin | close, Bytes({0x0f, 0xa1}))},
       {{Kind::close, 4001}}},
      {"close without a code", {ClientBytes(fin | close, "")}, {{Kind::close, close_code::none}}},
      {"a fragmented message up to the limit, a ping between its pieces",
       {ClientBytes(text, std::string(600, 'a')), ClientBytes(fin | ping, "p"),
        ClientBytes(fin, std::string(message_limit - 600, 'b')), ClientBytes(fin | text, "next")},
       {{Kind::data}, {Kind::ping, 0, "p"}, {Kind::data}, {Kind::data}}},

      {"a message over the limit",
       {ClientBytes(fin | text, most + "x")},
       {{Kind::violation, close_code::too_big}}},
      {"a fragmented message over the limit",
       {ClientBytes(binary, std::string(600, 'a')),
        ClientBytes(fin, std::string(message_limit - 599, 'b'))},
       {{Kind::data}, {Kind::violation, close_code::too_big}}},
      {"a length far over the limit, 64-bit",
       {ClientBytes(fin | text, std::string(70000, 'x'))},
       {{Kind::violation, close_code::too_big}}},
      {"unmasked",
       {ClientBytes(fin | text, "hi", 0, false)},
       {{Kind::violation, close_code::protocol_error}}},
      {"a reserved bit",
       {ClientBytes(fin | 0x40 | text, "hi")},
       {{Kind::violation, close_code::protocol_error}}},
      {"a reserved data opcode",
       {ClientBytes(fin | 0x3, "hi")},
       {{Kind::violation, close_code::protocol_error}}},
      {"a reserved control opcode",
       {ClientBytes(fin | 0xb, "")},
       {{Kind::violation, close_code::protocol_error}}},
      {"a fragmented ping",
       {ClientBytes(ping, "p")},
       {{Kind::violation, close_code::protocol_error}}},
      {"a ping over 125 bytes",
       {ClientBytes(fin | ping, std::string(126, 'p'))},
       {{Kind::violation, close_code::protocol_error}}},
      {"a continuation with no message begun",
       {ClientBytes(fin, "x")},
       {{Kind::violation, close_code::protocol_error}}},
      {"a new message inside a fragmented one",
       {ClientBytes(text, "a"), ClientBytes(fin | text, "b")},
       {{Kind::data}, {Kind::violation, close_code::protocol_error}}},
      {"a 16-bit length that fits in 7 bits",
       {ClientBytes(fin | text, "short", 2)},
       {{Kind::violation, close_code::protocol_error}}},
      {"a 64-bit length that fits in 16 bits",
       {ClientBytes(fin | text, std::string(200, 's'), 8)},
       {{Kind::violation, close_code::protocol_error}}},
      {"a 64-bit length with its top bit set",
       {Bytes({fin | text, 0x80 | 127, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4})},
       {{Kind::violation, close_code::protocol_error}}},
      {"a close with a one-byte payload",
       {ClientBytes(fin | close, "x")},
       {{Kind::violation, close_code::protocol_error}}},
      {"a close with a code no frame may carry",
       {ClientBytes(fin | close, Bytes({0x03, 0xed}))},
       {{Kind::violation, close_code::protocol_error}}},
      {"a close with a reserved code",
       {ClientBytes(fin | close, Bytes({0x07, 0xd0}))},
       {{Kind::violation, close_code::protocol_error}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClientFrameReader reader(message_limit);
    std::string bytes;
    for (const std::string& frame : c.frames) bytes += frame;
    std::string_view rest = bytes;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      const ClientFrame frame = reader.Next(rest);
      ASSERT_EQ(frame.kind, c.expected[i].kind);
      EXPECT_EQ(frame.code, c.expected[i].code);
      EXPECT_EQ(frame.payload, c.expected[i].payload);
      if (frame.kind == Kind::violation) break;
      EXPECT_EQ(frame.size, c.frames[i].size());
      rest.remove_prefix(frame.size);
    }
    if (c.expected.back().kind != Kind::violation) {
      EXPECT_TRUE(rest.empty());
    }
  }
}

TEST(WebSocketFrames, AFrameIsTakenOnlyWhenWhole) {
  // Every cut of a fragmented message and a ping, through the extended length, the mask
  // and the payload, waits for more; the whole frames read the same as in one piece.
  const std::string first = ClientBytes(text, std::string(300, 'a'));
  const std::string bytes = first + ClientBytes(fin | ping, "ping payload");
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    ClientFrameReader reader(message_limit);
    std::string_view rest = std::string_view(bytes).substr(0, cut);
    if (cut >= first.size()) {
      ASSERT_EQ(reader.Next(rest).kind, Kind::data);
      rest.remove_prefix(first.size());
    }
    EXPECT_EQ(reader.Next(rest).kind, Kind::incomplete);
    EXPECT_EQ(reader.Next(rest).size, 0u);
  }
}

}  // namespace
}  // namespace hub::serve::websocket_frames
