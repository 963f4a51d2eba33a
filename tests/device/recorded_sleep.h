#pragma once
// The pauses of the polling waits, observed: this test program's Sleep stands in for the
// serial layer's (platform/comm/posix/sleep.cpp is then not linked). While a RecordedSleeps
// lives, each call is noted and returns at once; otherwise Sleep sleeps as the layer's does,
// for the tests that wait on real ports.

#include <vector>

#include "comm.h"

class RecordedSleeps {
 public:
  RecordedSleeps();
  ~RecordedSleeps();
  RecordedSleeps(const RecordedSleeps&) = delete;
  RecordedSleeps& operator=(const RecordedSleeps&) = delete;

  // Each Sleep's argument, in order.
  const std::vector<DWORD>& Calls() const { return FCalls; }

 private:
  friend void Sleep(DWORD Milliseconds);
  std::vector<DWORD> FCalls;
};
