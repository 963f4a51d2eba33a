#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Bounds that only a broken simulator reaches.
constexpr int kOutputTimeoutMs = 10000;

[[noreturn]] void Fail(const std::string& What) {
  throw std::runtime_error(What + ": " + std::strerror(errno));
}

// One byte from Fd, or nothing at its end or when none came in time.
std::optional<char> ReadByte(int Fd) {
  pollfd Ready{Fd, POLLIN, 0};
  if (poll(&Ready, 1, kOutputTimeoutMs) <= 0) return std::nullopt;
  char Byte;
  if (read(Fd, &Byte, 1) != 1) return std::nullopt;
  return Byte;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& Arguments,
                       const std::vector<std::string>& Environment) {
  std::vector<std::string> Argv{INDICATOR_SIM_PATH};
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> ArgvPointers;
  for (std::string& Arg : Argv) ArgvPointers.push_back(Arg.data());
  ArgvPointers.push_back(nullptr);

  std::vector<std::string> Env(Environment);
  for (char** Entry = environ; *Entry; ++Entry) Env.emplace_back(*Entry);
  std::vector<char*> EnvPointers;
  for (std::string& Entry : Env) EnvPointers.push_back(Entry.data());
  EnvPointers.push_back(nullptr);

  int Out[2], Err[2];
  if (pipe2(Out, O_CLOEXEC) != 0 || pipe2(Err, O_CLOEXEC) != 0) Fail("pipe");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Err[1], STDERR_FILENO);
  const int Error = posix_spawn(&FPid, Argv[0].c_str(), &Actions, nullptr, ArgvPointers.data(),
                                EnvPointers.data());
  posix_spawn_file_actions_destroy(&Actions);
  close(Out[1]);
  close(Err[1]);
  FStdout = Out[0];
  FStderr = Err[0];
  if (Error != 0) {
    errno = Error;
    Fail("spawn " + Argv[0]);
  }
}

SimProcess::~SimProcess() {
  if (Running()) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  close(FStdout);
  close(FStderr);
}

std::string SimProcess::StartLine() {
  std::string Line;
  while (const std::optional<char> Byte = ReadByte(FStdout)) {
    if (*Byte == '\n') return Line;
    Line += *Byte;
  }
  return "";
}

std::string SimProcess::ErrorOutput() {
  std::string Text;
  while (const std::optional<char> Byte = ReadByte(FStderr)) Text += *Byte;
  return Text;
}

void SimProcess::Signal(int Number) { kill(FPid, Number); }

std::optional<int> SimProcess::ExitCode(std::chrono::milliseconds Timeout) {
  const auto Until = std::chrono::steady_clock::now() + Timeout;
  while (!FStatus) {
    int Status = 0;
    if (waitpid(FPid, &Status, WNOHANG) == FPid) {
      FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    } else if (std::chrono::steady_clock::now() >= Until) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return FStatus;
}

bool SimProcess::Running() { return !ExitCode(std::chrono::milliseconds(0)); }

TempDir::TempDir() {
  char Template[] = "/tmp/indicator-sim-test-XXXXXX";
  if (!mkdtemp(Template)) Fail("mkdtemp");
  FPath = Template;
}

TempDir::~TempDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}
