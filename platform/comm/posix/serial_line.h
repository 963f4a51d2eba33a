#pragma once
// One open serial line: the descriptor, its lock, and the input queue that the Windows
// driver would keep. Bytes move from the kernel into the queue a read at a time, so taking
// single bytes and counting what waits cost no system call while the queue holds bytes.
// A count asked again with nothing taken in between looks into the kernel too, so that a
// caller waiting for more bytes than are queued sees the rest arrive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>

#include "win32_comm.h"

class SerialLine {
 public:
  // Opens the character device at Path exclusively; returns nullptr and sets errno on failure.
  static std::unique_ptr<SerialLine> Open(const std::string& Path);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Each call returns false and sets errno on failure.
  bool SetQueueSize(DWORD InQueue);
  bool GetState(DCB& Dcb) const;
  bool SetState(const DCB& Dcb);
  bool Purge(DWORD Flags);
  // Blocks until Count bytes have been read (a port without time-outs); a hang-up fails.
  bool Read(uint8_t* Buffer, DWORD Count, DWORD& Done);
  bool Write(const uint8_t* Buffer, DWORD Count, DWORD& Done);
  bool InputWaiting(DWORD& Count);
  // Gives the line back; false (errno set) if the descriptor did not close cleanly.
  bool Close();

 private:
  explicit SerialLine(int Fd) : FFd(Fd) {}
  std::size_t Queued() const { return FTail - FHead; }
  // Makes room behind the queued bytes for more.
  void MoveQueuedToFront();
  // Adds what the kernel holds to the queue, up to the queue's size; Wait: block until at
  // least one byte comes.
  bool Fill(bool Wait);

  int FFd;
  std::vector<uint8_t> FQueue = std::vector<uint8_t>(4096);
  std::size_t FHead = 0;  // next byte to hand out
  std::size_t FTail = 0;  // end of the queued bytes
  bool FTakenSinceCount = true;
};
