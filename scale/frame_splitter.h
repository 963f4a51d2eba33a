#pragma once
// Cuts a scale's byte stream into frames. A line ends at CR or LF (CR LF, LF CR and empty
// lines make no frame of their own). A frame that starts with STX ends at ETX or CR, and
// after that at a checksum byte once the stream has shown it sends one: the first byte after
// an STX frame that is neither STX, CR nor LF and makes that frame's bytes sum to 0 modulo
// 128 teaches it, and from then on every STX frame ends one byte after its ETX or CR, unless
// that byte is an STX that is not the right checksum. An STX always starts a frame: a line
// before it ends there, an STX frame before it was cut short.
// A frame whose bytes before its end run past kLongestFrame is cut there; the rest of it,
// up to its end, is dropped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scale {

inline constexpr std::size_t kLongestFrame = 256;

struct Frame {
  // A line without its terminator; an STX frame whole, STX through ETX or CR and its
  // checksum byte. Valid until the splitter is used again.
  std::string_view bytes;
  // Not a whole frame: its first kLongestFrame bytes, or an STX frame cut short by an STX.
  bool cut = false;
};

// Cuts a byte stream into frames, in one way or another.
class Framer {
 public:
  virtual ~Framer() = default;
  // Takes bytes from the front of input up to the end of the next frame and returns that
  // frame; nothing once input is used up, what there is of a frame kept for the next bytes.
  virtual std::optional<Frame> Next(std::string_view& input) = 0;
  // Forgets a partial frame and what was learnt of the stream.
  virtual void Restart() = 0;
};

class FrameSplitter final : public Framer {
 public:
  FrameSplitter();

  std::optional<Frame> Next(std::string_view& input) override;
  // Forgets a partial frame and whether STX frames carry a checksum.
  void Restart() override;

 private:
  enum class Mode {
    between,        // no frame begun
    line,           // in a line
    stx,            // in an STX frame
    checksum,       // an STX frame in buffer_ waits for its checksum byte
    skip_line,      // dropping the rest of a cut line
    skip_stx,       // dropping the rest of a cut STX frame
    skip_checksum,  // dropping the checksum byte of a cut STX frame, if it sends one
  };

  void Begin(std::string_view& input);
  std::optional<Frame> Scan(std::string_view& input);
  // The frame whose last part is the first length bytes of input, those bytes taken.
  Frame Take(std::string_view& input, std::size_t length, bool cut);
  // Whether byte, after an STX frame (its start in buffer_, the rest frame_end), is its
  // checksum: any byte is, once the stream has shown it sends checksums, except an STX
  // that does not make the sum right. That one starts the next frame, from a stream that
  // has stopped sending them.
  bool IsChecksum(std::string_view frame_end, char byte) const;

  Mode mode_ = Mode::between;
  std::string buffer_;            // the part of a frame that came in earlier input
  bool frame_in_buffer_ = false;  // the frame last returned lives in buffer_
  bool checksum_learned_ = false;
  bool checksum_may_follow_ = false;  // the last STX frame ended and no checksum is known
  unsigned last_stx_sum_ = 0;
};

}  // namespace scale
