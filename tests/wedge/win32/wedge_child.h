#pragma once
// indicator-wedge.exe run as a child process, its standard output and error (a GUI
// program's, redirected) read as lines and waited for with a bound; ended when the test
// ends.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line_win32.h"

class WedgeChild {
 public:
  // Environment: NAME=VALUE entries added to (or replacing those of) the test's own.
  explicit WedgeChild(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});
  ~WedgeChild();
  WedgeChild(const WedgeChild&) = delete;
  WedgeChild& operator=(const WedgeChild&) = delete;

  // The first line from now on holding Text, waiting up to Limit; nothing when none came.
  // Lines before it are passed over (and kept in Output).
  std::optional<std::string> WaitForLine(const std::string& text,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every line so far, for messages.
  std::string Output();
  // The exit code once it ended and all it wrote has been read; nothing within Limit.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A path CMake gave (a Unix one when built on Linux and run under Wine) as Windows names it.
std::wstring WindowsPath(const std::string& path);
std::string Narrow(const std::wstring& text);
