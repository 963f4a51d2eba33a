#pragma once
// indicator-hub run as a child process, as a user or a script runs it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class HubProcess {
 public:
  explicit HubProcess(const std::vector<std::string>& arguments);
  ~HubProcess();
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  // The next line of standard output without its newline; nothing if none came in Limit.
  std::optional<std::string> OutputLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Standard error so far, waiting up to Limit until it holds Text (with no Text: until
  // it ends).
  std::string ErrorOutput(const std::string& text = "",
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Signal(int number);
  // For what /proc tells of it: descriptors, memory.
  pid_t Pid() const { return pid_; }
  // The exit code once it ended (128 + signal when killed); nothing within Limit.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  bool Fill(int fd, std::string& into, std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

// Runs indicator-hub to its end: exit code, standard output and error.
struct HubRun {
  int exit_code;
  std::string out;
  std::string err;
};
HubRun RunHub(const std::vector<std::string>& arguments);
