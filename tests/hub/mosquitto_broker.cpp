#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no free loopback port");
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

MosquittoBroker::MosquittoBroker(Sessions sessions) : port_(FreePort()) {
  char pattern[] = "/tmp/indicator-broker-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  directory_ = pattern;
  // Run as root, mosquitto gives its rights up to its own account, which must be able to
  // write its log and its sessions here.
  if (geteuid() == 0)
    if (const passwd* account = getpwnam("mosquitto"))
      if (chown(pattern, account->pw_uid, account->pw_gid) != 0)
        throw std::runtime_error("cannot give the broker its directory");
  std::ofstream(directory_ + "/mosquitto.conf")
      << "listener " << port_ << " 127.0.0.1\n"
      << "allow_anonymous true\n"
      << (sessions == Sessions::kept
              ? "persistence true\npersistence_location " + directory_ + "/\n"
              : std::string("persistence false\n"))
      << "log_dest file " << directory_ << "/mosquitto.log\n";
  Start();
}

MosquittoBroker::~MosquittoBroker() {
  Kill();
  std::filesystem::remove_all(directory_);
}

void MosquittoBroker::Start() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "mosquitto", option = "-c", file = directory_ + "/mosquitto.conf";
  char* argv[] = {program.data(), option.data(), file.data(), nullptr};
  const int spawned = posix_spawnp(&pid_, "mosquitto", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start mosquitto (is the package installed?)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("mosquitto did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void MosquittoBroker::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void MosquittoBroker::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
