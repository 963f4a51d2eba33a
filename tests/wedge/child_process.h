#pragma once
// A program the wedge's tests start (Xvfb, the target window, the wedge itself): its
// standard output and error read as lines, waited for with a bound, and the program killed
// when the test ends.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // Environment: NAME=VALUE entries added to (or replacing those of) the test's own.
  ChildProcess(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line from now on holding Text, waiting up to Limit; nothing when none came.
  // Lines before it are passed over (and kept in Output).
  std::optional<std::string> WaitForLine(const std::string& text,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every line so far, for messages.
  const std::string& Output() const { return output_; }
  // The exit code once it ended (128 + signal); nothing within Limit.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Signal(int number);

 private:
  bool Fill(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::size_t read_to_ = 0;  // where the next WaitForLine looks from
  std::optional<int> status_;
};
