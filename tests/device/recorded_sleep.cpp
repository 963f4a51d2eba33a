#include "recorded_sleep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<RecordedSleeps*> Recording{nullptr};

}  // namespace

RecordedSleeps::RecordedSleeps() { Recording = this; }
RecordedSleeps::~RecordedSleeps() { Recording = nullptr; }

void Sleep(DWORD Milliseconds) {
  if (RecordedSleeps* Recorder = Recording) {
    Recorder->FCalls.push_back(Milliseconds);
    return;
  }
  if (Milliseconds == 0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}
