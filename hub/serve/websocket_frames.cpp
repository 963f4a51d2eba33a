#include "hub/serve/websocket_frames.h"

namespace hub::serve::websocket_frames {
namespace {

ClientFrame Violation(std::uint16_t code) {
  ClientFrame frame;
  frame.kind = ClientFrame::Kind::violation;
  frame.code = code;
  return frame;
}

std::uint64_t BigEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char byte : bytes) value = value << 8 | static_cast<unsigned char>(byte);
  return value;
}

// The codes a client may send: those the protocol defines for use in a frame, and those
// left to libraries and applications.
bool ValidCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace

void AppendFrame(std::string& out, Opcode opcode, std::string_view payload) {
  out += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    out += static_cast<char>(size);
  } else if (size <= 0xffff) {
    out += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>(size >> shift & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(size >> shift & 0xff);
  }
  out += payload;
}

void AppendCloseFrame(std::string& out, std::uint16_t code) {
  const char payload[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  AppendFrame(out, Opcode::close, std::string_view(payload, sizeof payload));
}

ClientFrame ClientFrameReader::Next(std::string_view bytes) {
  if (bytes.size() < 2) return {};
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  const bool fin = first & 0x80;
  const auto opcode = static_cast<Opcode>(first & 0x0f);
  const std::uint64_t short_size = second & 0x7f;

  // No extension was agreed, so the reserved bits stay clear.
  if (first & 0x70) return Violation(close_code::protocol_error);
  bool control = false;
  switch (opcode) {
    case Opcode::continuation:
      if (!in_message_) return Violation(close_code::protocol_error);
      break;
    case Opcode::text:
    case Opcode::binary:
      if (in_message_) return Violation(close_code::protocol_error);
      break;
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
      if (!fin || short_size > max_control_payload) return Violation(close_code::protocol_error);
      control = true;
      break;
    default:
      return Violation(close_code::protocol_error);
  }
  // Every frame from a client is masked.
  if (!(second & 0x80)) return Violation(close_code::protocol_error);

  const std::size_t size_bytes = short_size == 127 ? 8 : short_size == 126 ? 2 : 0;
  const std::size_t header = 2 + size_bytes + 4;
  if (bytes.size() < header) return {};
  std::uint64_t size = short_size;
  if (size_bytes) {
    size = BigEndian(bytes.substr(2, size_bytes));
    // A length takes the fewest bytes that hold it, and a 64-bit one has its top bit clear.
    const bool shortest = size_bytes == 2 ? size >= 126 : size > 0xffff && !(size >> 63);
    if (!shortest) return Violation(close_code::protocol_error);
  }
  const std::uint64_t message_before = opcode == Opcode::continuation ? message_size_ : 0;
  if (!control && size > message_limit_ - message_before) return Violation(close_code::too_big);
  if (bytes.size() - header < size) return {};

  ClientFrame frame;
  frame.size = header + static_cast<std::size_t>(size);
  if (!control) {
    frame.kind = ClientFrame::Kind::data;
    in_message_ = !fin;
    message_size_ = fin ? 0 : message_before + size;
    return frame;
  }
  const std::string_view mask = bytes.substr(2 + size_bytes, 4);
  std::string payload(bytes.substr(header, static_cast<std::size_t>(size)));
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

  switch (opcode) {
    case Opcode::ping:
      frame.kind = ClientFrame::Kind::ping;
      frame.payload = std::move(payload);
      break;
    case Opcode::pong:
      frame.kind = ClientFrame::Kind::pong;
      break;
    default:  // close
      frame.kind = ClientFrame::Kind::close;
      if (payload.empty()) {
        frame.code = close_code::none;
      } else {
        frame.code = static_cast<std::uint16_t>(BigEndian(std::string_view(payload).substr(0, 2)));
        if (payload.size() < 2 || !ValidCloseCode(frame.code))
          return Violation(close_code::protocol_error);
      }
      break;
  }
  return frame;
}

}  // namespace hub::serve::websocket_frames
