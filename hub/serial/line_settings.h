#pragma once
// A serial line's settings, written as people write them: "9600:8N1", "19200:7E2",
// "4800:8N1.5:rtscts", "9600:8N1:xonxoff".

#include <stdexcept>
#include <string>
#include <string_view>

namespace hub {

enum class Parity { none, odd, even, mark, space };
enum class StopBits { one, one_and_half, two };
enum class FlowControl { none, rts_cts, xon_xoff };

struct LineSettings {
  unsigned speed = 9600;
  int data_bits = 8;
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  FlowControl flow = FlowControl::none;

  bool operator==(const LineSettings&) const = default;
};

// Throws std::invalid_argument with a message that says what is wrong with the text.
LineSettings ParseLineSettings(std::string_view text);
std::string ToString(const LineSettings& settings);

}  // namespace hub
