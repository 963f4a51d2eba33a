// Framing, and the readings made from its frames, on arbitrary byte streams read in
// arbitrary pieces. The input's first byte seeds the piece sizes; the rest is the stream.
// Every frame is a piece of the stream, in order, of its kind's shape and size, and the
// readings are the same whether the stream comes in one read or in many.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decoded_invariants.h"
#include "scale/frame_splitter.h"
#include "scale/reading_assembler.h"

namespace {

using namespace scale;

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// Piece sizes from 1 to 64, from a small generator seeded by the input.
class PieceSizes {
 public:
  explicit PieceSizes(uint8_t seed) : state_(seed * 2654435761u + 1) {}
  std::size_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return 1 + (state_ >> 16) % 64;
  }

 private:
  uint32_t state_;
};

bool Contains(std::string_view bytes, char c) { return bytes.find(c) != std::string_view::npos; }

void CheckFrame(const Frame& frame) {
  const std::string_view bytes = frame.bytes;
  if (bytes.empty() || bytes.size() > kLongestFrame + 2) std::abort();
  const bool stx_frame = bytes.front() == kStx;
  if (frame.cut) {
    if (bytes.size() != kLongestFrame && !stx_frame) std::abort();
    return;
  }
  if (!stx_frame) {
    if (bytes.size() > kLongestFrame || Contains(bytes, '\r') || Contains(bytes, '\n') ||
        Contains(bytes, kStx)) {
      std::abort();
    }
    return;
  }
  // STX, no further STX up to an end (ETX or CR), and after the end at most a checksum
  // byte, which is an STX only when it is the right one.
  const char ends[] = {'\r', kEtx};
  const std::size_t end = bytes.find_first_of(std::string_view(ends, 2), 1);
  if (end == std::string_view::npos || end + 2 < bytes.size()) std::abort();
  if (Contains(bytes.substr(1, end), kStx)) std::abort();
  unsigned sum = 0;
  for (const char byte : bytes) sum += static_cast<unsigned char>(byte);
  if (end + 2 == bytes.size() && bytes.back() == kStx && sum % 128 != 0) std::abort();
}

std::vector<Reading> ReadAll(const std::string& format, std::string_view stream,
                             PieceSizes* pieces) {
  ReadingAssembler assembler("fuzz", AssemblerOptions{format, 1000, 1, {}});
  std::vector<Reading> readings;
  const auto keep = [&](Reading&& reading) { readings.push_back(std::move(reading)); };
  while (!stream.empty()) {
    const std::size_t size = pieces ? std::min(pieces->Next(), stream.size()) : stream.size();
    assembler.Feed(stream.substr(0, size), 0, keep);
    stream.remove_prefix(size);
  }
  return readings;
}

bool Same(const std::vector<Reading>& a, const std::vector<Reading>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    const Reading& x = a[index];
    const Reading& y = b[index];
    if (x.raw != y.raw || x.status != y.status || x.value != y.value || x.text != y.text ||
        x.unit != y.unit || x.kind != y.kind || x.stable != y.stable || x.inferred != y.inferred) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  FrameSplitter splitter;
  PieceSizes pieces(data[0]);
  std::size_t taken = 0;  // where the last frame ended in the stream, at the earliest
  std::string_view rest = stream;
  while (!rest.empty()) {
    std::string_view piece = rest.substr(0, std::min(pieces.Next(), rest.size()));
    rest.remove_prefix(piece.size());
    while (const std::optional<Frame> frame = splitter.Next(piece)) {
      CheckFrame(*frame);
      const std::size_t at = stream.find(frame->bytes, taken);
      if (at == std::string::npos) std::abort();
      taken = at + frame->bytes.size();
    }
    if (!piece.empty()) std::abort();
  }

  for (const std::string format : {"auto", "stx", "w"}) {
    PieceSizes again(data[0]);
    const std::vector<Reading> whole = ReadAll(format, stream, nullptr);
    if (!Same(whole, ReadAll(format, stream, &again))) std::abort();
    for (const Reading& reading : whole) {
      if (reading.raw.empty() || (reading.status == Status::unparsed && reading.value)) {
        std::abort();
      }
      CheckReading(reading, format == "auto");
    }
  }
  return 0;
}
