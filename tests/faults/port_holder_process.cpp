#include "port_holder_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace {

// A bound that only a broken holder reaches.
constexpr int kStatusTimeoutMs = 10000;

[[noreturn]] void Fail(const std::string& What) {
  throw std::runtime_error(What + ": " + std::strerror(errno));
}

// The first line of Fd, without its end, or what came before it ended or went quiet.
std::string FirstLine(int Fd) {
  std::string Line;
  pollfd Ready{Fd, POLLIN, 0};
  char Byte;
  while (poll(&Ready, 1, kStatusTimeoutMs) > 0 && read(Fd, &Byte, 1) == 1 && Byte != '\n')
    Line += Byte;
  return Line;
}

}  // namespace

PortHolderProcess::PortHolderProcess(const std::string& PortName) {
  int In[2], Out[2];
  if (pipe2(In, O_CLOEXEC) != 0) Fail("pipe");
  if (pipe2(Out, O_CLOEXEC) != 0) Fail("pipe");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, In[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
  std::vector<std::string> Args{PORT_HOLDER_PATH, PortName};
  char* Argv[] = {Args[0].data(), Args[1].data(), nullptr};
  const int Error = posix_spawn(&FPid, Argv[0], &Actions, nullptr, Argv, environ);
  posix_spawn_file_actions_destroy(&Actions);
  close(In[0]);
  close(Out[1]);
  FInput = In[1];
  if (Error != 0) {
    close(FInput);
    close(Out[0]);
    errno = Error;
    Fail("spawn port_holder");
  }
  FStatus = FirstLine(Out[0]);
  close(Out[0]);
}

PortHolderProcess::~PortHolderProcess() {
  close(FInput);
  waitpid(FPid, nullptr, 0);
}
