#include "line_reader.h"

namespace {

constexpr char kCarriageReturn = 13;
// Polls of 1 ms each for a byte to arrive: the indicator streams without pause.
constexpr int32_t kByteTimeout = 100;

}  // namespace

bool ReadIndicatorLine(IODevice& Port, std::string& Line, const std::function<bool()>& Yield) {
  Line.clear();
  bool Yielded = false;
  for (;;) {
    Port.WaitFor(1, kByteTimeout);
    char Byte = 0;
    Port.Read(&Byte, 1);
    if (Byte == kCarriageReturn) {
      // The line feed after it. Waiting first means a device that falls silent here ends
      // the connection like any other silence instead of blocking the window for good.
      Port.WaitFor(1, kByteTimeout);
      Port.Read(&Byte, 1);
      // A line without a single character still lets the queue run once: an indicator
      // streaming bare line ends would otherwise freeze the window for as long as it streams.
      return Yielded || Yield();
    }
    Line += Byte;
    if (Line.size() > kLongestLine) Line.clear();
    Yielded = true;
    if (!Yield()) return false;
  }
}
