// indicator-hub.exe as the Windows service, under the Service Control Manager (Wine's, on the
// test machine): installed, started, serving a pty-backed COM port's reading, stopped and
// removed. With INDICATOR_INSTALLED_SERVICE set, the package test has installed it: it is
// then started and stopped with sc and net, and left installed. And Ctrl-C on a console,
// which takes the same way out of the loop as the service's stop.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "hub_child.h"
#include "loopback_client.h"
#include "pty_indicator.h"
#include "under_wine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A program run to its end, as a script runs it; its exit code and output.
struct Ran {
  int code = -1;
  std::string output;
};
Ran RunHub(const std::vector<std::string>& arguments) {
  HubChild child(arguments);
  Ran ran;
  while (auto line = child.OutputLine(30s)) ran.output += *line + "\n";
  ran.output += child.ErrorOutput("", 30s);
  ran.code = child.Wait(30s).value_or(-1);
  return ran;
}

// Windows' own tools, run through cmd from the system folder.
Ran RunSystemTool(const std::string& command) {
  std::wstring line = L"cmd.exe /c " + std::wstring(command.begin(), command.end()) + L" 2>&1";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read, write;
  CreatePipe(&read, &write, &inherited, 0);
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = write;
  PROCESS_INFORMATION process{};
  Ran ran;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    CloseHandle(read);
    CloseHandle(write);
    return ran;
  }
  CloseHandle(write);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
    ran.output.append(buffer, got);
  CloseHandle(read);
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  ran.code = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ran;
}

fs::path ServiceFolder() {
  const char* data = std::getenv("ProgramData");
  return fs::path(data ? data : "C:\\ProgramData") / "Indicator";
}

std::string ReadFrom(const fs::path& file, std::uintmax_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to Limit until File holds Text after Offset; what it holds there.
std::string WaitInFile(const fs::path& file, std::uintmax_t offset, const std::string& text,
                       std::chrono::milliseconds limit = 15s) {
  std::string held;
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    held = ReadFrom(file, offset);
    if (held.find(text) != std::string::npos) break;
  }
  return held;
}

// The service's configuration, as it was before the test, put back after it.
class ConfigurationKept {
 public:
  explicit ConfigurationKept(const fs::path& folder)
      : folder_(folder), existed_(fs::exists(folder)) {
    std::error_code error;
    if (fs::exists(folder / "hub.toml"))
      fs::copy_file(folder / "hub.toml", saved_, fs::copy_options::overwrite_existing, error);
  }
  ~ConfigurationKept() {
    std::error_code error;
    if (!existed_) {
      fs::remove_all(folder_, error);
    } else if (fs::exists(saved_)) {
      fs::copy_file(saved_, folder_ / "hub.toml", fs::copy_options::overwrite_existing, error);
      fs::remove(saved_, error);
    }
  }

 private:
  fs::path folder_;
  bool existed_;
  fs::path saved_ = fs::temp_directory_path() / "indicator-hub-test-saved.toml";
};

TEST(HubService, InstalledStartedServesAReadingStoppedAndRemoved) {
  const bool packaged = std::getenv("INDICATOR_INSTALLED_SERVICE") != nullptr;
  const fs::path folder = ServiceFolder();
  ConfigurationKept kept(folder);
  // Wine starts an automatic service with each new session: the package test's may run.
  if (packaged) RunSystemTool("net stop indicator-hub");

  if (!packaged) {
    const Ran installed = RunHub({"service", "install"});
    ASSERT_EQ(installed.code, 0) << installed.output;
    EXPECT_NE(installed.output.find("installed the service indicator-hub"), std::string::npos)
        << installed.output;
  }
  struct Uninstall {
    bool active;
    ~Uninstall() {
      if (active) RunHub({"service", "uninstall"});
    }
  } uninstall{!packaged};

  PtyIndicator device(4);
  fs::create_directories(folder);
  std::ofstream(folder / "hub.toml", std::ios::binary)
      << "[server]\nlisten = \"127.0.0.1:0\"\n\n[scale.bench]\nport = \"COM4\"\n";
  const fs::path log = folder / "logs" / "hub.log";
  std::error_code no_log;
  const std::uintmax_t log_before = fs::exists(log) ? fs::file_size(log, no_log) : 0;
  const fs::path readings = folder / "readings";
  fs::remove_all(readings, no_log);

  const Ran started =
      packaged ? RunSystemTool("sc start indicator-hub") : RunHub({"service", "start"});
  ASSERT_EQ(started.code, 0) << started.output;
  const Ran status = RunHub({"service", "status"});
  EXPECT_EQ(status.code, 0) << status.output;
  EXPECT_EQ(status.output.rfind("running (process ", 0), 0u) << status.output;

  // Its reports, which go to standard error on a console, are in its log.
  const std::string report = WaitInFile(log, log_before, "serving http://127.0.0.1:");
  const unsigned short port = ServedPort(report);
  ASSERT_NE(port, 0) << report;
  nlohmann::json scales;
  for (const auto deadline = Clock::now() + 15s; Clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    device.Send("WN001.250kg\r\n");
    const HttpAnswer answer = HttpGet(port, "/api/scales");
    if (answer.status != 200) continue;
    scales = nlohmann::json::parse(answer.body);
    if (scales.size() == 1 && scales[0]["reading"].is_object()) break;
  }
  ASSERT_EQ(scales.size(), 1u) << scales.dump();
  EXPECT_EQ(scales[0]["name"], "bench");
  EXPECT_EQ(scales[0]["reading"]["text"], "1.250") << scales.dump();

  const Ran stopped =
      packaged ? RunSystemTool("net stop indicator-hub") : RunHub({"service", "stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.output;
  const Ran after = RunHub({"service", "status"});
  EXPECT_EQ(after.code, 1) << after.output;
  EXPECT_EQ(after.output, "stopped\n");
  // It ended its loop, not was ended: the last line is its own, and the CSV log (beside the
  // configuration, which names none) holds the reading.
  const std::string ended = WaitInFile(log, log_before, " stopped\r\n");
  EXPECT_NE(ended.find("bench: streaming"), std::string::npos) << ended;
  EXPECT_TRUE(ended.ends_with(" stopped\r\n")) << ended;
  std::string csv;
  for (const auto& file : fs::directory_iterator(readings, no_log)) csv += ReadFrom(file.path(), 0);
  EXPECT_NE(csv.find("1.250"), std::string::npos)
      << "CSV log in " << readings.string() << ": " << csv;

  if (!packaged) {
    uninstall.active = false;
    const Ran removed = RunHub({"service", "uninstall"});
    EXPECT_EQ(removed.code, 0) << removed.output;
    const Ran gone = RunHub({"service", "status"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.output, "not installed\n");
  }
}

// The hub started on a console of its own, as a user starts it in a Command Prompt, and
// given Ctrl-C there.
struct ConsoleCase {
  const char* name;
  std::vector<std::string> arguments;
};

TEST(HubConsole, CtrlCEndsReadAndServeCleanly) {
  const ConsoleCase cases[] = {
      {"read", {"read", "COM5"}},
      {"serve", {"serve", "--scale", "a=COM5", "--listen", "127.0.0.1:0"}},
  };
  PtyIndicator device(5);
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring line = L"\"" + HubProgram() + L"\"";
    for (const std::string& argument : c.arguments)
      line += L" " + std::wstring(argument.begin(), argument.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                               CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                               &startup, &process))
        << GetLastError();
    // Running its loop: the device's readings are being taken.
    std::this_thread::sleep_for(1s);
    device.Send("WN001.250kg\r\n");
    std::this_thread::sleep_for(500ms);
    // Ctrl-C goes to every process on the console: this test, on it for the moment, lets it pass.
    FreeConsole();
    const bool attached = AttachConsole(process.dwProcessId);
    SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = attached && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const DWORD error = GetLastError();
    // It stops within a second; three are a generous bound, and what Wine spends on a skip.
    const bool ended = WaitForSingleObject(process.hProcess, 3000) == WAIT_OBJECT_0;
    FreeConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    if (!ended) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!(sent && ended) && RunningUnderWine())
      GTEST_SKIP() << "Wine delivers no Ctrl-C to the hub reliably (attaching to its console "
                   << (attached ? "worked" : "failed") << ", GenerateConsoleCtrlEvent "
                   << (sent ? "succeeded" : "failed, error " + std::to_string(error))
                   << ", the hub " << (ended ? "ended" : "ran on")
                   << "); the service's stop, tested above, takes the same way out of the loop";
    EXPECT_TRUE(sent) << error;
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, 0u);
  }
}

TEST(HubService, ServeWithServiceOnAConsoleSaysWhatItIsFor) {
  const Ran ran = RunHub({"serve", "--service"});
  EXPECT_EQ(ran.code, 2);
  EXPECT_NE(ran.output.find("serve --service is what the Service Control Manager runs"),
            std::string::npos)
      << ran.output;
}

}  // namespace
