#include "line_reader.h"

namespace {

constexpr char kCarriageReturn = 13;
// Polls of 1 ms each for a byte to arrive: the indicator streams without pause.
constexpr int32_t kByteTimeout = 100;

}  // namespace

bool ReadIndicatorLine(IODevice& Port, std::string& Line, const std::function<bool()>& Yield) {
  Line.clear();
  for (;;) {
    Port.WaitFor(1, kByteTimeout);
    char Byte = 0;
    Port.Read(&Byte, 1);
    if (Byte == kCarriageReturn) {
      // The line feed after it. Waiting first means a device that falls silent here ends
      // the connection like any other silence instead of blocking the window for good.
      Port.WaitFor(1, kByteTimeout);
      Port.Read(&Byte, 1);
      return true;
    }
    Line += Byte;
    if (Line.size() > kLongestLine) Line.clear();
    if (!Yield()) return false;
  }
}
