#include "streaming_indicator.h"

#include <chrono>

namespace {

// 1000 lines of 3 bytes stay below what a pseudo-terminal holds unread, and last about two
// seconds, far longer than any connect takes.
constexpr int kMostFillerLines = 1000;
constexpr auto kFillerPause = std::chrono::milliseconds(2);

}  // namespace

StreamingIndicator::StreamingIndicator(int ComNumber) : FDevice(ComNumber) {}

StreamingIndicator::~StreamingIndicator() { StopFiller(); }

void StreamingIndicator::StartFiller() {
  StopFiller();
  FStop = false;
  FFiller = std::thread([this] {
    const std::string Line = std::string(kFillerLine) + "\r\n";
    for (int Sent = 0; Sent < kMostFillerLines && !FStop; ++Sent) {
      FDevice.Send(Line);
      std::this_thread::sleep_for(kFillerPause);
    }
  });
}

void StreamingIndicator::Say(std::string_view Bytes) {
  StopFiller();
  FDevice.Send(Bytes);
}

void StreamingIndicator::StopFiller() {
  FStop = true;
  if (FFiller.joinable()) FFiller.join();
}
