#include "hub_child.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "command_line_win32.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

}  // namespace

struct HubChild::Impl {
  PROCESS_INFORMATION process{};
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;
  bool out_open = true, err_open = true;
  std::thread out_reader, err_reader;

  // Reads a pipe into Into until the hub's end of it closes.
  void Drain(HANDLE pipe, std::string& into, bool& open) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard lock(mutex);
      into.append(buffer, got);
      changed.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard lock(mutex);
    open = false;
    changed.notify_all();
  }
};

HubChild::HubChild(const std::vector<std::string>& arguments) : impl_(std::make_unique<Impl>()) {
  // Only the hub's ends of the pipes are inherited.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0) ||
      !CreatePipe(&err_read, &err_write, &inherited, 0))
    Fail("CreatePipe");
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = HubProgram();
  std::wstring command_line = QuotedArgument(program);
  for (const std::string& argument : arguments) command_line += L" " + QuotedArgument(Widen(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  const BOOL started =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &startup, &impl_->process);
  const DWORD error = GetLastError();
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    SetLastError(error);
    Fail("cannot start " + std::string(INDICATOR_HUB_PATH));
  }
  Impl* impl = impl_.get();
  impl->out_reader =
      std::thread([impl, out_read] { impl->Drain(out_read, impl->out, impl->out_open); });
  impl->err_reader =
      std::thread([impl, err_read] { impl->Drain(err_read, impl->err, impl->err_open); });
}

HubChild::~HubChild() {
  if (WaitForSingleObject(impl_->process.hProcess, 0) != WAIT_OBJECT_0)
    TerminateProcess(impl_->process.hProcess, 1);
  WaitForSingleObject(impl_->process.hProcess, 10000);
  // The pipes close with the hub; what reads them then ends.
  impl_->out_reader.join();
  impl_->err_reader.join();
  CloseHandle(impl_->process.hThread);
  CloseHandle(impl_->process.hProcess);
}

std::optional<std::string> HubChild::OutputLine(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  std::string& out = impl_->out;
  impl_->changed.wait_for(lock, limit,
                          [&] { return out.find('\n') != std::string::npos || !impl_->out_open; });
  const auto end = out.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = out.substr(0, end);
  out.erase(0, end + 1);
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

std::string HubChild::ErrorOutput(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, limit, [&] {
    return (!text.empty() && impl_->err.find(text) != std::string::npos) || !impl_->err_open;
  });
  return impl_->err;
}

std::optional<int> HubChild::Wait(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(impl_->process.hProcess, static_cast<DWORD>(limit.count())) !=
      WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(impl_->process.hProcess, &code);
  return static_cast<int>(code);
}

// The hub as CMake names it. Built on Linux and run under Wine, that is a Unix path, which
// Wine's kernel32 turns into the name Windows programs use for it.
std::wstring HubProgram() {
  const std::string path = INDICATOR_HUB_PATH;
  using ToDosName = WCHAR*(CDECL*)(LPCSTR);
  const auto to_dos_name = reinterpret_cast<ToDosName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (path.starts_with('/') && to_dos_name) {
    if (WCHAR* dos = to_dos_name(path.c_str())) {
      std::wstring name(dos);
      HeapFree(GetProcessHeap(), 0, dos);
      return name;
    }
  }
  return Widen(path);
}

unsigned short ServedPort(const std::string& text) {
  const std::string served = "serving http://127.0.0.1:";
  const auto at = text.find(served);
  if (at == std::string::npos) return 0;
  return static_cast<unsigned short>(std::stoi(text.substr(at + served.size())));
}
