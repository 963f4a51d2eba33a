#pragma once
// A real mosquitto broker for a test: on a free loopback port, anonymous, nothing kept on
// disk (so what a client finds retained after a restart was published again), unless it is
// made to keep its sessions as a plant's broker does.

#include <sys/types.h>

#include <string>

class MosquittoBroker {
 public:
  enum class Sessions { forgotten, kept };
  // Started. With Sessions::kept, what a persistent session is owed survives a Stop.
  explicit MosquittoBroker(Sessions sessions = Sessions::forgotten);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // Dies as a crashed or unplugged broker does: no goodbye to anyone.
  void Kill();
  // Stops as an administrator stops it: its sessions saved, when it keeps them.
  void Stop();
  // Starts again on the same port; returns once it accepts connections.
  void Start();

 private:
  std::string directory_;
  int port_ = 0;
  pid_t pid_ = -1;
};
