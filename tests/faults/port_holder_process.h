#pragma once
// The port holder (port_holder.cpp) run as a child process: another program that has a
// port open for as long as this object lives.

#include <sys/types.h>

#include <string>

class PortHolderProcess {
 public:
  explicit PortHolderProcess(const std::string& PortName);
  // Lets the holder close the port and waits for it to end.
  ~PortHolderProcess();
  PortHolderProcess(const PortHolderProcess&) = delete;
  PortHolderProcess& operator=(const PortHolderProcess&) = delete;

  // What the holder said once it tried to open: "held", or "failed <code>".
  const std::string& Status() const { return FStatus; }

 private:
  pid_t FPid = -1;
  int FInput = -1;  // the holder's standard input: closing it releases the port
  std::string FStatus;
};
