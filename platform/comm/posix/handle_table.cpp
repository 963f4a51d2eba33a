#include "handle_table.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

struct HandleTable {
  std::mutex Lock;
  uintptr_t Next = 0x100;  // spaced like system handles, far from 0 and -1
  std::unordered_map<uintptr_t, std::shared_ptr<SerialLine>> Lines;
};

HandleTable& Table() {
  static HandleTable Instance;
  return Instance;
}

}  // namespace

HANDLE AddHandle(std::unique_ptr<SerialLine> Line) {
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  const uintptr_t Id = T.Next;
  T.Next += 4;
  T.Lines.emplace(Id, std::move(Line));
  return reinterpret_cast<HANDLE>(Id);
}

std::shared_ptr<SerialLine> FindHandle(HANDLE Handle) {
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  auto Found = T.Lines.find(reinterpret_cast<uintptr_t>(Handle));
  return Found == T.Lines.end() ? nullptr : Found->second;
}

std::shared_ptr<SerialLine> RemoveHandle(HANDLE Handle) {
  auto& T = Table();
  std::lock_guard Guard(T.Lock);
  auto Found = T.Lines.find(reinterpret_cast<uintptr_t>(Handle));
  if (Found == T.Lines.end()) return nullptr;
  auto Line = std::move(Found->second);
  T.Lines.erase(Found);
  return Line;
}
