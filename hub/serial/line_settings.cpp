#include "hub/serial/line_settings.h"

#include <charconv>

namespace hub {
namespace {

std::invalid_argument Bad(std::string_view text, std::string_view why) {
  return std::invalid_argument("line '" + std::string(text) + "': " + std::string(why));
}

}  // namespace

LineSettings ParseLineSettings(std::string_view text) {
  LineSettings settings;
  const auto colon = text.find(':');
  const std::string_view speed = text.substr(0, colon);
  const char* end = speed.data() + speed.size();
  auto [past, error] = std::from_chars(speed.data(), end, settings.speed);
  if (speed.empty() || error != std::errc() || past != end || settings.speed == 0)
    throw Bad(text, "the speed must be a positive whole number of bits per second");
  if (colon == std::string_view::npos) return settings;

  std::string_view frame = text.substr(colon + 1);
  std::string_view flow;
  const auto second = frame.find(':');
  if (second != std::string_view::npos) {
    flow = frame.substr(second + 1);
    frame = frame.substr(0, second);
  }
  if (frame.size() < 3)
    throw Bad(text, "expected data bits, parity and stop bits after the speed, as in 9600:8N1");
  if (frame[0] < '5' || frame[0] > '8') throw Bad(text, "data bits must be 5, 6, 7 or 8");
  settings.data_bits = frame[0] - '0';
  switch (frame[1]) {
    case 'N':
    case 'n':
      settings.parity = Parity::none;
      break;
    case 'O':
    case 'o':
      settings.parity = Parity::odd;
      break;
    case 'E':
    case 'e':
      settings.parity = Parity::even;
      break;
    case 'M':
    case 'm':
      settings.parity = Parity::mark;
      break;
    case 'S':
    case 's':
      settings.parity = Parity::space;
      break;
    default:
      throw Bad(text, "parity must be N, O, E, M or S");
  }
  const std::string_view stop = frame.substr(2);
  if (stop == "1") settings.stop_bits = StopBits::one;
  else if (stop == "1.5") settings.stop_bits = StopBits::one_and_half;
  else if (stop == "2") settings.stop_bits = StopBits::two;
  else throw Bad(text, "stop bits must be 1, 1.5 or 2");
  // What a UART can send: 1.5 stop bits exist only with 5 data bits, 2 only with more.
  if (settings.stop_bits == StopBits::one_and_half && settings.data_bits != 5)
    throw Bad(text, "1.5 stop bits need 5 data bits");
  if (settings.stop_bits == StopBits::two && settings.data_bits == 5)
    throw Bad(text, "5 data bits take 1 or 1.5 stop bits, not 2");

  if (second == std::string_view::npos) return settings;
  if (flow == "none") settings.flow = FlowControl::none;
  else if (flow == "rtscts") settings.flow = FlowControl::rts_cts;
  else if (flow == "xonxoff") settings.flow = FlowControl::xon_xoff;
  else throw Bad(text, "flow control must be none, rtscts or xonxoff");
  return settings;
}

std::string ToString(const LineSettings& settings) {
  static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static constexpr const char* kStop[] = {"1", "1.5", "2"};
  static constexpr const char* kFlow[] = {"", ":rtscts", ":xonxoff"};
  return std::to_string(settings.speed) + ':' + std::to_string(settings.data_bits) +
         kParity[static_cast<int>(settings.parity)] + kStop[static_cast<int>(settings.stop_bits)] +
         kFlow[static_cast<int>(settings.flow)];
}

}  // namespace hub
