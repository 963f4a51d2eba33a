#pragma once
// An indicator on COM<n> for the window tests. A real indicator streams without pause, and
// the window's read loop yields to the message pump only when a character arrives; so
// while the window connects, a filler thread streams short lines, and once the test has
// control inside the loop it stops the filler and says exactly what it wants read.

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "pty_indicator.h"

class StreamingIndicator {
 public:
  // The line the filler streams, without its CR LF.
  static constexpr std::string_view kFillerLine = "~";

  explicit StreamingIndicator(int ComNumber = 1);
  ~StreamingIndicator();
  StreamingIndicator(const StreamingIndicator&) = delete;
  StreamingIndicator& operator=(const StreamingIndicator&) = delete;

  // Streams filler lines from a thread, for a few seconds at most, so that a port nobody
  // reads never fills up.
  void StartFiller();
  // Stops the filler after its current line and sends Bytes, which thus begin a line.
  void Say(std::string_view Bytes);

  PtyIndicator& Device() { return FDevice; }

 private:
  void StopFiller();
  PtyIndicator FDevice;
  std::atomic<bool> FStop{false};
  std::thread FFiller;
};
