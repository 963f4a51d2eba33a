#pragma once
// The simulator run as a child process, the way users and the run command start it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class SimProcess {
 public:
  // Starts the simulator with Arguments, adding Environment ("NAME=value") to ours.
  explicit SimProcess(const std::vector<std::string>& Arguments,
                      const std::vector<std::string>& Environment = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The first line the simulator prints on standard output, without the line end; empty if
  // it printed none within a generous time.
  std::string StartLine();
  // The next line it prints on standard output, the same way.
  std::string OutputLine() { return StartLine(); }
  // Everything it wrote on standard error until it ended.
  std::string ErrorOutput();
  void Signal(int Number);
  // Its exit status once it has ended by itself within Timeout; nullopt while it runs.
  std::optional<int> ExitCode(std::chrono::milliseconds Timeout);
  bool Running();

 private:
  pid_t FPid = -1;
  int FStdout = -1;
  int FStderr = -1;
  std::optional<int> FStatus;
};

// A private directory removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};
