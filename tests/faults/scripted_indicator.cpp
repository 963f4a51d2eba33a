#include "scripted_indicator.h"

#include "descriptors.h"
#include "linked_pty.h"
#include "private_ports_directory.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the thread waits for the program to take what it was told to send; reached
// only when the program has stopped reading.
constexpr auto kTakeTimeout = 5s;
// How long finishing a begun chunk may wait for room.
constexpr auto kFinishTimeout = 100ms;

}  // namespace

std::string PortLinkPath(int ComNumber) {
  return PrivatePortsDirectory() + "/com" + std::to_string(ComNumber);
}

ScriptedIndicator::ScriptedIndicator(int ComNumber)
    : FComNumber(ComNumber), FPty(std::make_unique<LinkedPty>(PortLinkPath(ComNumber))) {}

ScriptedIndicator::~ScriptedIndicator() { Stop(); }

const std::string& ScriptedIndicator::DevicePath() const { return FPty->DevicePath(); }

void ScriptedIndicator::Start(std::function<void(std::stop_token)> Work) {
  Stop();
  FWorker = std::jthread(std::move(Work));
}

void ScriptedIndicator::Stop() {
  if (!FWorker.joinable()) return;
  FWorker.request_stop();
  FWorker.join();
}

void ScriptedIndicator::Stream(Source Next, std::chrono::milliseconds Pause,
                               std::chrono::seconds For) {
  Start([this, Next = std::move(Next), Pause, For](std::stop_token Stop) {
    const auto Until = Clock::now() + For;
    while (!Stop.stop_requested() && Clock::now() < Until) {
      // Waits in short slices for room for the chunk under way, so a stop is seen soon.
      if (!FPty->Pump(std::min(Until, Clock::now() + 10ms), true)) continue;
      if (Pause > 0ms) std::this_thread::sleep_for(Pause);
      FPty->Offer(Next());
    }
    FPty->Pump(Clock::now() + kFinishTimeout, true);
  });
}

void ScriptedIndicator::Say(std::string Bytes) {
  Start([this, Bytes = std::move(Bytes)](std::stop_token) {
    FPty->Offer(Bytes);
    FPty->Pump(Clock::now() + kTakeTimeout, true);
  });
}

void ScriptedIndicator::HangUp() {
  Stop();
  FPty->HangUp();
}

void ScriptedIndicator::HangUpOnceOpened() {
  Start([this](std::stop_token Stop) {
    // Our own descriptor of the terminal is one; the program's open makes two.
    const auto Until = Clock::now() + kTakeTimeout;
    while (!Stop.stop_requested() && Clock::now() < Until && DescriptorsOn(DevicePath()) < 2)
      std::this_thread::sleep_for(100us);
    FPty->HangUp();
  });
}

ScriptedIndicator::Source Repeat(std::string Bytes) {
  return [Bytes = std::move(Bytes)] { return Bytes; };
}
