#pragma once
// A new pseudo-terminal playing the device end of a serial line, linked into the ports
// directory under a COM name. It keeps its own descriptor of the terminal side open, so
// writes go on whether or not a program has the port open.

#include <chrono>
#include <string>
#include <string_view>

#include "terminal_line.h"

class LinkedPty {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the pseudo-terminal, makes its line raw and links it as LinkPath. Refuses to
  // replace an existing LinkPath unless it is a link to nothing. Throws std::runtime_error.
  explicit LinkedPty(std::string LinkPath);
  // Removes the link if it is still this terminal's (or its vanished one's), then closes the
  // pseudo-terminal.
  ~LinkedPty();
  LinkedPty(const LinkedPty&) = delete;
  LinkedPty& operator=(const LinkedPty&) = delete;

  const std::string& DevicePath() const { return FDevicePath; }

  // Takes Bytes to send; false, and Bytes are dropped, while earlier bytes still wait for
  // room or after the hang-up. Bytes are never split between two offers.
  bool Offer(std::string_view Bytes);
  // Moves waiting bytes into the terminal as room appears. Returns at Until, as soon as
  // nothing waits if ReturnWhenSent, or early when a signal arrives; true if nothing waits.
  bool Pump(Clock::time_point Until, bool ReturnWhenSent);
  // What the program at the other end has written since the last call, waiting until
  // Until (or a signal) for the first byte.
  std::string Receive(Clock::time_point Until);
  // Whether the program at the other end has set the line as Line says (see
  // TerminalMatches); false after the hang-up.
  bool LineMatches(const SimLine& Line) const {
    return FTerminal >= 0 && TerminalMatches(FTerminal, Line);
  }
  // Everything offered has been written and read by the program at the other end.
  bool Drained() const;
  // The device vanishes: its link is pointed at VanishedPath, then the pseudo-terminal
  // closes.
  void HangUp();
  // Where the link of a vanished device leads: a name in the ports directory that no
  // port lookup or terminal ever makes.
  std::string VanishedPath() const;

 private:
  bool WriteWaiting();
  void CloseTerminal();

  std::string FLinkPath;
  std::string FDevicePath;
  int FMaster = -1;
  int FTerminal = -1;  // our own descriptor of the terminal side
  std::string FWaiting;
};
