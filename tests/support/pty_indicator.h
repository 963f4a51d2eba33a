#pragma once
// The far end of a pty-backed COM port, where a test plays the indicator. Creating one makes
// COM<n> name a fresh pseudo-terminal for this process (and its children); the test writes
// what the indicator sends and reads what the program wrote.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

class PtyIndicator {
 public:
  explicit PtyIndicator(int ComNumber = 1);
  ~PtyIndicator();
  PtyIndicator(const PtyIndicator&) = delete;
  PtyIndicator& operator=(const PtyIndicator&) = delete;

  // "COM<n>", the name the program opens.
  std::string PortName() const;
  // Sends bytes as the indicator, all of them.
  void Send(std::string_view Bytes);
#ifndef _WIN32
  // Sends bytes as the indicator, as long as the program makes room for them within Limit:
  // false when some did not go, because the program stopped reading the port. For a test
  // whose device streams on a thread of its own, which must not wait forever on a program
  // that has stopped. (Not through the relay under Wine.)
  bool SendWithin(std::string_view Bytes, std::chrono::milliseconds Limit);
#endif
  // Whatever the program has written so far, waiting up to Timeout for the first byte.
  std::string Receive(std::chrono::milliseconds Timeout = std::chrono::milliseconds(0));
  // The device vanishes: the line is hung up and the port name stays, leading nowhere.
  void HangUp();
  // The line's settings as the device side sees them.
  struct LineSettings {
    unsigned Speed;
    int DataBits;
    bool Parity;
    int StopBits;
    // The port sends XOFF and XON to the device as its input fills and drains (IXOFF;
    // fInX on Windows).
    bool SendsXonXoff;
    // XOFF and XON from the device pause and resume the port's output and are no data (IXON;
    // fOutX on Windows).
    bool HeedsXonXoff;
  };
  LineSettings ReadLineSettings() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> FImpl;
};
