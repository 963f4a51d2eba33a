#pragma once
// indicator-hub.exe run as a child process, as a user or a script runs it on Windows: its
// standard output and error read as they come, each wait bounded.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HubChild {
 public:
  explicit HubChild(const std::vector<std::string>& arguments);
  // Ends the hub if it still runs.
  ~HubChild();
  HubChild(const HubChild&) = delete;
  HubChild& operator=(const HubChild&) = delete;

  // The next line of standard output without its line end; nothing if none came in Limit.
  std::optional<std::string> OutputLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Standard error so far, waiting up to Limit until it holds Text (with no Text: until it
  // ends).
  std::string ErrorOutput(const std::string& text = "",
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The exit code once it ended; nothing within Limit.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The hub's program file, as Windows programs name it.
std::wstring HubProgram();

// The port in the hub's "serving http://127.0.0.1:PORT/" line, found in Text; 0 when the
// line is not there.
unsigned short ServedPort(const std::string& text);
