#pragma once
// WebSocket frames as the stream's server writes and reads them, after the upgrade: the
// server's own frames (unmasked, never fragmented, no extensions) and the client's, checked
// against the protocol one frame at a time. Kept apart from the sockets so that both can be
// tested and fuzzed on bytes alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hub::serve::websocket_frames {

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xa
};

// The close codes this server sends or names.
namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t going_away = 1001;  // the server is stopping
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t none = 1005;  // a close frame without a code
inline constexpr std::uint16_t too_big = 1009;
}  // namespace close_code

// The largest header a frame can have: 2 bytes, 8 of extended length, 4 of mask.
inline constexpr std::size_t max_header_size = 14;
// A control frame's payload is at most this long.
inline constexpr std::size_t max_control_payload = 125;

// Appends one whole server frame (FIN set, unmasked) carrying Payload.
void AppendFrame(std::string& out, Opcode opcode, std::string_view payload);
// Appends a close frame with Code and no reason.
void AppendCloseFrame(std::string& out, std::uint16_t code);

// What the first frame of a client's bytes is.
struct ClientFrame {
  enum class Kind {
    incomplete,  // more bytes are needed
    data,        // a text, binary or continuation frame; its content is not used
    ping,
    pong,
    close,
    violation,  // the client broke the protocol: close with `code`
  };
  Kind kind = Kind::incomplete;
  std::size_t size = 0;  // bytes the frame takes, header and all; 0 when incomplete or a violation
  std::string payload;   // a ping's, unmasked, to send back in the pong
  std::uint16_t code =
      0;  // close: the client's code (close_code::none if it gave none); violation: ours
};

// Reads a client's frames in order, keeping track of fragmented messages so that no message
// grows past the limit.
class ClientFrameReader {
 public:
  explicit ClientFrameReader(std::size_t message_limit) : message_limit_(message_limit) {}

  // The frame at the start of Bytes. A frame is only taken whole, and one too big for the
  // limit is a violation as soon as its header shows it, so max_header_size bytes more than
  // the limit (and than max_control_payload) always hold the next frame. After a violation
  // the reader is of no further use.
  ClientFrame Next(std::string_view bytes);

 private:
  const std::size_t message_limit_;
  bool in_message_ = false;         // a fragmented message has begun and not ended
  std::uint64_t message_size_ = 0;  // its payload so far
};

}  // namespace hub::serve::websocket_frames
