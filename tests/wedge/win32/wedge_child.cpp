/*
 * Starts the wedge program with its output redirected into a pipe, collects that output on a
 * reader thread, and lets the test wait for a line or for the exit code. The reader appends to
 * output and signals changed under the Impl mutex. WaitForLine moves the read_to cursor through
 * that text, while Output copies all of it and leaves the cursor alone. The end of the pipe clears
 * open, which lets waiting calls finish early.
 */
#include "wedge_child.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

std::string Narrow(const std::wstring& text) {
  std::string narrow(text.size() * 3, '\0');
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
  // A failed conversion gives 0 and so an empty string, as empty input does.
  narrow.resize(static_cast<std::size_t>(std::max(size, 0)));
  return narrow;
}

std::wstring WindowsPath(const std::string& path) {
  using ToDosName = WCHAR*(CDECL*)(LPCSTR);
  // Wine's kernel32 exports this function and Windows' own does not, so on Windows the pointer is
  // null and the path is only widened.
  const auto to_dos_name = reinterpret_cast<ToDosName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (path.starts_with('/') && to_dos_name) {
    if (WCHAR* dos = to_dos_name(path.c_str())) {
      std::wstring name(dos);
      // The returned name is allocated on the process heap and belongs to the caller.
      HeapFree(GetProcessHeap(), 0, dos);
      return name;
    }
  }
  return Widen(path);
}

struct WedgeChild::Impl {
  PROCESS_INFORMATION process{};
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  // Index in output of the first character WaitForLine has not yet passed.
  std::size_t read_to = 0;
  bool open = true;
  std::thread reader;
};

namespace {

// The test's environment with Changes made, as CreateProcessW takes it.
std::wstring Environment(const std::vector<std::string>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& change : changes) {
    const std::wstring wide = Widen(change);
    // The name keeps its "=", so "PATH=x" replaces "Path=..." (case is ignored) but leaves
    // "PATHEXT=..." in place.
    const std::wstring name = wide.substr(0, wide.find(L'=') + 1);
    std::erase_if(entries, [&](const std::wstring& entry) {
      return _wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
    });
    entries.push_back(wide);
  }
  std::wstring block;
  // Each entry ends in a null and one more null ends the block.
  for (const auto& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

}  // namespace

WedgeChild::WedgeChild(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment)
    : impl_(std::make_unique<Impl>()) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0))
    throw std::runtime_error("CreatePipe failed");
  // Handles are inherited by the child, which should get the write end only.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::wstring program = WindowsPath(INDICATOR_WEDGE_PATH);
  std::wstring command_line = QuotedArgument(program);
  for (const auto& argument : arguments) command_line += L" " + QuotedArgument(Widen(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  std::wstring variables = Environment(environment);
  const BOOL started =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, variables.data(), nullptr, &startup, &impl_->process);
  // Read before CloseHandle, which may overwrite the last error.
  const DWORD error = GetLastError();
  // While this process held a write end, ReadFile would not report the end of the pipe after the
  // child exits, and the reader would never finish.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    throw std::runtime_error("cannot start " + std::string(INDICATOR_WEDGE_PATH) + " (error " +
                             std::to_string(error) + ")");
  }
  // The thread uses the plain pointer; Impl outlives it because the destructor joins first.
  Impl* impl = impl_.get();
  impl->reader = std::thread([impl, read_end] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard lock(impl->mutex);
      // Carriage returns are dropped, so "ready\r\n" is kept as "ready\n" and lines can be split
      // at "\n" alone.
      for (DWORD i = 0; i < got; ++i)
        if (buffer[i] != '\r') impl->output += buffer[i];
      impl->changed.notify_all();
    }
    CloseHandle(read_end);
    std::lock_guard lock(impl->mutex);
    impl->open = false;
    impl->changed.notify_all();
  });
}

WedgeChild::~WedgeChild() {
  // A child still running is ended before the join, since the reader stops only when the write end
  // closes.
  if (WaitForSingleObject(impl_->process.hProcess, 0) != WAIT_OBJECT_0)
    TerminateProcess(impl_->process.hProcess, 1);
  WaitForSingleObject(impl_->process.hProcess, 20000);
  impl_->reader.join();
  CloseHandle(impl_->process.hThread);
  CloseHandle(impl_->process.hProcess);
}

std::optional<std::string> WedgeChild::WaitForLine(const std::string& text,
                                                   std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  std::optional<std::string> found;
  // The predicate itself consumes lines. With output "a\nready 1\nb" and Text "ready", read_to
  // goes 0, 2, 10 and "ready 1" is returned. The unfinished "b" is not examined until its newline
  // arrives; if the pipe closes first, the wait ends with nothing.
  impl_->changed.wait_for(lock, limit, [&] {
    for (;;) {
      const auto end = impl_->output.find('\n', impl_->read_to);
      if (end == std::string::npos) return !impl_->open;
      std::string line = impl_->output.substr(impl_->read_to, end - impl_->read_to);
      impl_->read_to = end + 1;
      if (line.find(text) != std::string::npos) {
        found = std::move(line);
        return true;
      }
    }
  });
  return found;
}

std::string WedgeChild::Output() {
  std::lock_guard lock(impl_->mutex);
  return impl_->output;
}

std::optional<int> WedgeChild::Wait(std::chrono::milliseconds limit) {
  // Limit bounds this wait and then, separately, the one for the reader.
  if (WaitForSingleObject(impl_->process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(impl_->process.hProcess, &code);
  // Everything it wrote read too: its end of the pipe closes with it.
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, limit, [&] { return !impl_->open; });
  return static_cast<int>(code);
}
