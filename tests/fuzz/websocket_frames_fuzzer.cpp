// A client's WebSocket frames as the stream's server reads them, on arbitrary bytes. Each
// frame taken lies within the bytes, and no shorter piece of it is taken; a control frame
// keeps to its size; and the reader never waits for more once the bytes could hold any frame
// it accepts, which is what lets the server read into a buffer of that size.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub/serve/websocket_frames.h"

namespace {

using namespace hub::serve::websocket_frames;

constexpr std::size_t message_limit = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  ClientFrameReader reader(message_limit);
  for (;;) {
    const ClientFrameReader before = reader;
    const ClientFrame frame = reader.Next(rest);
    if (frame.kind == ClientFrame::Kind::violation) {
      if (frame.code != close_code::protocol_error && frame.code != close_code::too_big)
        std::abort();
      return 0;
    }
    if (frame.kind == ClientFrame::Kind::incomplete) {
      if (frame.size != 0 || rest.size() >= max_header_size + message_limit) std::abort();
      return 0;
    }
    if (frame.size < 6 || frame.size > rest.size()) std::abort();
    if (frame.payload.size() > max_control_payload) std::abort();
    if (frame.kind != ClientFrame::Kind::ping && !frame.payload.empty()) std::abort();
    if (frame.kind == ClientFrame::Kind::close && (frame.code < 1000 || frame.code >= 5000))
      std::abort();
    ClientFrameReader probe = before;
    if (probe.Next(rest.substr(0, frame.size - 1)).kind != ClientFrame::Kind::incomplete)
      std::abort();
    rest.remove_prefix(frame.size);
  }
}
