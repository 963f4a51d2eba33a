#pragma once
// The device end of COM<n> for fault scenarios: a pseudo-terminal linked into this test
// process's private ports directory, played by a thread of its own so that it goes on
// sending (or hangs up) while the window's read loop runs on the test's thread. Each call
// ends what the thread was doing before it starts the next thing.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class LinkedPty;

class ScriptedIndicator {
 public:
  // The bytes to send next; called again as soon as the port has taken them.
  using Source = std::function<std::string()>;

  explicit ScriptedIndicator(int ComNumber);
  // Stops the thread; the terminal closes and the link goes.
  ~ScriptedIndicator();
  ScriptedIndicator(const ScriptedIndicator&) = delete;
  ScriptedIndicator& operator=(const ScriptedIndicator&) = delete;

  // What the user types into the port box to reach this device.
  std::string PortNumber() const { return std::to_string(FComNumber); }
  // The terminal the program opens.
  const std::string& DevicePath() const;

  // Sends what Next gives, Pause apart (none: as fast as the port takes it), until the next
  // call or For has passed: a window that stops reading cannot hold a test for longer.
  void Stream(Source Next, std::chrono::milliseconds Pause = std::chrono::milliseconds(0),
              std::chrono::seconds For = std::chrono::seconds(20));
  // Sends Bytes, then nothing more.
  void Say(std::string Bytes);
  // Hangs up now: what the program has not read yet is lost, as on a real line.
  void HangUp();
  // Hangs up as soon as the program has the terminal open.
  void HangUpOnceOpened();
  // Ends what the thread is doing; a chunk already begun is finished first if the port has
  // room for it.
  void Stop();

 private:
  void Start(std::function<void(std::stop_token)> Work);
  int FComNumber;
  std::unique_ptr<LinkedPty> FPty;
  std::jthread FWorker;
};

// Where COM<n> is linked in this test process's private ports directory.
std::string PortLinkPath(int ComNumber);

// A source that repeats Bytes for ever.
ScriptedIndicator::Source Repeat(std::string Bytes);
