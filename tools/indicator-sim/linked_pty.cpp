#include "linked_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// Longest sleep between write attempts, so a missed wake-up costs little.
constexpr std::chrono::milliseconds kPollSlice{50};

std::runtime_error SystemError(const std::string& What) {
  return std::runtime_error(What + ": " + std::strerror(errno));
}

// The target of the symbolic link at Path, or empty when Path is no symbolic link.
std::string LinkTarget(const std::string& Path) {
  char Target[PATH_MAX];
  const ssize_t Length = readlink(Path.c_str(), Target, sizeof Target);
  return Length < 0 ? std::string() : std::string(Target, Length);
}

// Points the link at Path at Target in one step: no moment without a link, when the name
// would mean /dev/ttyS<n-1>.
void PointLink(const std::string& LinkPath, const std::string& Target) {
  const std::string Staged = LinkPath + ".new";
  unlink(Staged.c_str());
  if (symlink(Target.c_str(), Staged.c_str()) != 0 || rename(Staged.c_str(), LinkPath.c_str()) != 0)
    unlink(Staged.c_str());
}

void ClaimLinkPath(const std::string& LinkPath) {
  std::error_code Error;
  std::filesystem::create_directories(std::filesystem::path(LinkPath).parent_path(), Error);
  if (Error) throw std::runtime_error("cannot create the ports directory: " + Error.message());

  struct stat Info;
  if (lstat(LinkPath.c_str(), &Info) != 0) return;
  // A link to nothing is left by a simulator that could not clean up; anything else is
  // someone's port and stays.
  const bool Dangling = S_ISLNK(Info.st_mode) && stat(LinkPath.c_str(), &Info) != 0;
  if (!Dangling) {
    const std::string Target = LinkTarget(LinkPath);
    throw std::runtime_error(LinkPath + " already exists" +
                             (Target.empty() ? "" : " and points to " + Target) +
                             "; remove it or choose another --com");
  }
  if (unlink(LinkPath.c_str()) != 0) throw SystemError("cannot remove stale " + LinkPath);
}

}  // namespace

LinkedPty::LinkedPty(std::string LinkPath) : FLinkPath(std::move(LinkPath)) {
  try {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0) throw SystemError("cannot open a pseudo-terminal");
    char Name[PATH_MAX];
    if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 ||
        ptsname_r(FMaster, Name, sizeof Name) != 0) {
      throw SystemError("cannot prepare the pseudo-terminal");
    }
    FDevicePath = Name;
    // A full buffer must drop lines, never stall the simulator.
    if (fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK) != 0) {
      throw SystemError("cannot make the pseudo-terminal non-blocking");
    }

    FTerminal = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FTerminal < 0) throw SystemError("cannot open " + FDevicePath);
    // A serial line passes bytes unchanged: no echo, no CR to LF, no line editing, also for
    // readers that never set the line up themselves.
    termios Line;
    if (tcgetattr(FTerminal, &Line) != 0) throw SystemError("cannot read the line settings");
    cfmakeraw(&Line);
    if (tcsetattr(FTerminal, TCSANOW, &Line) != 0) {
      throw SystemError("cannot make the line raw");
    }

    ClaimLinkPath(FLinkPath);
    if (symlink(FDevicePath.c_str(), FLinkPath.c_str()) != 0) {
      throw SystemError("cannot link " + FLinkPath);
    }
  } catch (...) {
    CloseTerminal();
    throw;
  }
}

LinkedPty::~LinkedPty() {
  // The link goes first: once the terminal closes, its number is free for the next
  // pseudo-terminal opened anywhere.
  const std::string Target = LinkTarget(FLinkPath);
  if (Target == FDevicePath || Target == VanishedPath()) unlink(FLinkPath.c_str());
  CloseTerminal();
}

bool LinkedPty::Offer(std::string_view Bytes) {
  if (FMaster < 0 || !FWaiting.empty()) return false;
  FWaiting = Bytes;
  WriteWaiting();
  return true;
}

bool LinkedPty::WriteWaiting() {
  while (!FWaiting.empty() && FMaster >= 0) {
    const ssize_t Written = write(FMaster, FWaiting.data(), FWaiting.size());
    if (Written >= 0) {
      FWaiting.erase(0, Written);
    } else if (errno == EAGAIN) {
      return false;
    } else if (errno != EINTR) {
      FWaiting.clear();  // the line refuses bytes for good: waiting would only spin
    }
  }
  return FWaiting.empty();
}

bool LinkedPty::Pump(Clock::time_point Until, bool ReturnWhenSent) {
  for (;;) {
    const bool Sent = WriteWaiting();
    if (Sent && ReturnWhenSent) return true;
    const auto Left = Until - Clock::now();
    if (Left <= Clock::duration::zero()) return Sent;
    const auto Slice = std::min<Clock::duration>(Left, kPollSlice);
    const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Slice);
    const timespec Timeout{static_cast<time_t>(Seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(Slice - Seconds).count())};
    pollfd Room{FMaster, POLLOUT, 0};
    const nfds_t Count = Sent || FMaster < 0 ? 0 : 1;
    if (ppoll(&Room, Count, &Timeout, nullptr) < 0 && errno == EINTR) return FWaiting.empty();
  }
}

std::string LinkedPty::Receive(Clock::time_point Until) {
  std::string Received;
  if (FMaster < 0) return Received;
  const auto Left = std::max<Clock::duration>(Until - Clock::now(), Clock::duration::zero());
  const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Left);
  const timespec Timeout{static_cast<time_t>(Seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(Left - Seconds).count())};
  pollfd Input{FMaster, POLLIN, 0};
  if (ppoll(&Input, 1, &Timeout, nullptr) <= 0) return Received;
  char Buffer[256];
  for (ssize_t Size; (Size = read(FMaster, Buffer, sizeof Buffer)) > 0;) {
    Received.append(Buffer, static_cast<size_t>(Size));
    pollfd More{FMaster, POLLIN, 0};
    if (poll(&More, 1, 0) <= 0) break;
  }
  return Received;
}

bool LinkedPty::Drained() const {
  if (!FWaiting.empty()) return false;
  if (FTerminal < 0) return true;
  // Bytes written reach the terminal's input through a kernel queue that FIONREAD does not
  // count; a poll of the terminal lets that queue through before it answers.
  pollfd Unread{FTerminal, POLLIN, 0};
  return poll(&Unread, 1, 0) == 0;
}

std::string LinkedPty::VanishedPath() const { return FLinkPath + ".vanished"; }

void LinkedPty::HangUp() {
  // The name stays, as when an adapter is pulled out, but it leads where nothing ever is
  // before the terminal closes: a link left at the terminal would name whatever
  // pseudo-terminal gets its number next, another program's included.
  if (FMaster >= 0 && LinkTarget(FLinkPath) == FDevicePath) PointLink(FLinkPath, VanishedPath());
  CloseTerminal();
}

void LinkedPty::CloseTerminal() {
  if (FTerminal >= 0) close(FTerminal);
  if (FMaster >= 0) close(FMaster);
  FTerminal = FMaster = -1;
  FWaiting.clear();
}
