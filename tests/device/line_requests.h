#pragma once
// What the serial layer asks the kernel for when it sets a line up. A pseudo-terminal takes
// any data size and parity but keeps 8 bits and none, so reading its line back cannot show
// those two; this test program's ioctl notes each line-setting request (TCSETS2) on its way
// to the kernel instead.

#include <vector>

#include "pty_indicator.h"

// Notes the requests made while it lives.
class LineRequests {
 public:
  LineRequests();
  ~LineRequests();
  LineRequests(const LineRequests&) = delete;
  LineRequests& operator=(const LineRequests&) = delete;

  // Each request, as the settings it asked for.
  const std::vector<PtyIndicator::LineSettings>& Made() const { return FMade; }

 private:
  friend void NoteLineRequest(const PtyIndicator::LineSettings& Asked);
  std::vector<PtyIndicator::LineSettings> FMade;
};
