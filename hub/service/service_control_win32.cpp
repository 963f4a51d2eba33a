// `service install|uninstall|start|stop|status`: the hub's service as the Service Control
// Manager keeps it. Installing makes it start with the machine (delayed, once the machine's
// own services run), restart when it fails, report to the event log, and keep its folder in
// ProgramData readable by administrators and the service's account (LocalSystem) only.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "hub/service/event_log_win32.h"
#include "hub/service/program_data_win32.h"
#include "hub/service/service.h"
#include "hub/service/service_name_win32.h"
#include "hub/win32_text.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

int Failed(const std::string& what, DWORD error) {
  std::fprintf(stderr, "indicator-hub: service: %s: %s", what.c_str(),
               SystemMessage(error).c_str());
  if (error == ERROR_ACCESS_DENIED) std::fprintf(stderr, " (run it as administrator)");
  if (error == ERROR_SERVICE_DOES_NOT_EXIST)
    std::fprintf(stderr, " (install it with: indicator-hub service install)");
  std::fprintf(stderr, "\n");
  return static_cast<int>(ExitCode::failed);
}

ServiceHandle OpenManager(DWORD access) {
  return ServiceHandle(OpenSCManagerW(nullptr, nullptr, access));
}

ServiceHandle OpenHubService(SC_HANDLE manager, DWORD access) {
  return ServiceHandle(OpenServiceW(manager, kServiceName, access));
}

// The hub's service opened for Access with its manager; Failed holds the exit code of a
// failure, said.
struct OpenedService {
  ServiceHandle manager, service;
  int failed = 0;
};
OpenedService OpenForControl(DWORD access) {
  OpenedService opened{OpenManager(SC_MANAGER_CONNECT), nullptr};
  if (!opened.manager) {
    opened.failed = Failed("cannot open the Service Control Manager", GetLastError());
  } else {
    opened.service = OpenHubService(opened.manager.get(), access);
    if (!opened.service) opened.failed = Failed("cannot open the service", GetLastError());
  }
  return opened;
}

std::filesystem::path ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size < path.size()) return path.substr(0, size);
    path.resize(path.size() * 2);
  }
}

std::string_view StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "starting";
    case SERVICE_STOP_PENDING:
      return "stopping";
    case SERVICE_RUNNING:
      return "running";
    case SERVICE_CONTINUE_PENDING:
      return "continuing";
    case SERVICE_PAUSE_PENDING:
      return "pausing";
    case SERVICE_PAUSED:
      return "paused";
    default:
      return "in an unknown state";
  }
}

// Waits up to Limit while the service is in state Passing; its status then.
SERVICE_STATUS_PROCESS WaitWhile(SC_HANDLE service, DWORD passing,
                                 std::chrono::milliseconds limit) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed) &&
         status.dwCurrentState == passing && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  return status;
}

// Administrators and LocalSystem only, for the folder and all it holds, its inherited
// entries dropped: hub.toml may hold the server's token and the broker's password.
DWORD RestrictFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder / "logs", error);
  if (error) return static_cast<DWORD>(error.value());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr))
    return GetLastError();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = folder.wstring();
  const DWORD result = SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return result;
}

int Install() {
  const std::filesystem::path folder = ProgramDataFolder();
  if (const DWORD error = RestrictFolder(folder); error != ERROR_SUCCESS)
    return Failed("cannot make " + folder.string() + " its own", error);
  ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
  if (!manager) return Failed("cannot open the Service Control Manager", GetLastError());
  const std::wstring command = L"\"" + ThisProgram().wstring() + L"\" serve --service --config \"" +
                               DefaultServiceConfig().wstring() + L"\"";
  ServiceHandle service(CreateServiceW(manager.get(), kServiceName, L"Indicator hub",
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
    // Installed again (a new version, another folder): the same service, this program.
    service = OpenHubService(manager.get(), SERVICE_ALL_ACCESS);
    if (service &&
        !ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, L"Indicator hub"))
      return Failed("cannot change the service", GetLastError());
  }
  if (!service) return Failed("cannot install the service", GetLastError());

  SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(
      L"Reads the weighing indicators named in hub.toml and serves their readings.")};
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  // Restarted 5 s after a failure, twice, then after a minute; a day without one forgets them.
  SC_ACTION restarts[] = {
      {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{24 * 60 * 60, nullptr, nullptr, 3, restarts};
  // A stop with an exit code other than 0 (a configuration it cannot read) is a failure too.
  SERVICE_FAILURE_ACTIONS_FLAG failure_flag{TRUE};
  struct Setting {
    DWORD level;
    void* value;
    const char* what;
  } settings[] = {{SERVICE_CONFIG_DESCRIPTION, &description, "its description"},
                  {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "its delayed start"},
                  {SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "its restart on failure"},
                  {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &failure_flag, "its restart on failure"}};
  for (const Setting& setting : settings) {
    if (ChangeServiceConfig2W(service.get(), setting.level, setting.value)) continue;
    // A service manager that lacks a setting (Wine's) runs the service without it.
    if (GetLastError() != ERROR_INVALID_LEVEL)
      return Failed(std::string("cannot set ") + setting.what, GetLastError());
    std::fprintf(stderr,
                 "indicator-hub: service: this system's service manager has no setting for %s; "
                 "the service goes without\n",
                 setting.what);
  }
  if (const LSTATUS error = InstallEventSource(ThisProgram()); error != ERROR_SUCCESS)
    return Failed("cannot register the event source indicator-hub", static_cast<DWORD>(error));
  std::printf("installed the service indicator-hub: it starts with the machine and reads %s\n",
              DefaultServiceConfig().string().c_str());
  return static_cast<int>(ExitCode::ok);
}

int Uninstall() {
  const OpenedService opened = OpenForControl(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (opened.failed) return opened.failed;
  SC_HANDLE service = opened.service.get();
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_STOP, &status))
    WaitWhile(service, SERVICE_STOP_PENDING, 30s);
  if (!DeleteService(service)) return Failed("cannot remove the service", GetLastError());
  if (const LSTATUS error = RemoveEventSource(); error != ERROR_SUCCESS)
    return Failed("cannot remove the event source indicator-hub", static_cast<DWORD>(error));
  std::printf("removed the service indicator-hub; its folder %s stays\n",
              ProgramDataFolder().string().c_str());
  return static_cast<int>(ExitCode::ok);
}

int Start() {
  const OpenedService opened = OpenForControl(SERVICE_START | SERVICE_QUERY_STATUS);
  if (opened.failed) return opened.failed;
  SC_HANDLE service = opened.service.get();
  if (!StartServiceW(service, 0, nullptr))
    return Failed("cannot start the service", GetLastError());
  const SERVICE_STATUS_PROCESS status = WaitWhile(service, SERVICE_START_PENDING, 30s);
  if (status.dwCurrentState != SERVICE_RUNNING) {
    std::fprintf(
        stderr,
        "indicator-hub: service: it did not start: %s, exit code %lu (see logs\\hub.log in %s)\n",
        std::string(StateName(status.dwCurrentState)).c_str(),
        status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.dwServiceSpecificExitCode
                                                               : status.dwWin32ExitCode,
        ProgramDataFolder().string().c_str());
    return static_cast<int>(ExitCode::failed);
  }
  std::printf("running\n");
  return static_cast<int>(ExitCode::ok);
}

int Stop() {
  const OpenedService opened = OpenForControl(SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (opened.failed) return opened.failed;
  SC_HANDLE service = opened.service.get();
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status))
    return Failed("cannot stop the service", GetLastError());
  const SERVICE_STATUS_PROCESS stopped = WaitWhile(service, SERVICE_STOP_PENDING, 30s);
  std::printf("%s\n", std::string(StateName(stopped.dwCurrentState)).c_str());
  return static_cast<int>(stopped.dwCurrentState == SERVICE_STOPPED ? ExitCode::ok
                                                                    : ExitCode::failed);
}

int Status() {
  ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return Failed("cannot open the Service Control Manager", GetLastError());
  ServiceHandle service = OpenHubService(manager.get(), SERVICE_QUERY_STATUS);
  if (!service) {
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
      return Failed("cannot open the service", GetLastError());
    std::printf("not installed\n");
    return static_cast<int>(ExitCode::failed);
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed))
    return Failed("cannot ask the service's state", GetLastError());
  if (status.dwCurrentState == SERVICE_RUNNING)
    std::printf("running (process %lu)\n", status.dwProcessId);
  else std::printf("%s\n", std::string(StateName(status.dwCurrentState)).c_str());
  return static_cast<int>(status.dwCurrentState == SERVICE_RUNNING ? ExitCode::ok
                                                                   : ExitCode::failed);
}

}  // namespace

int RunServiceCommand(ServiceAction action) {
  try {
    switch (action) {
      case ServiceAction::install:
        return Install();
      case ServiceAction::uninstall:
        return Uninstall();
      case ServiceAction::start:
        return Start();
      case ServiceAction::stop:
        return Stop();
      case ServiceAction::status:
        return Status();
    }
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "indicator-hub: service: %s\n", problem.what());
  }
  return static_cast<int>(ExitCode::failed);
}

}  // namespace hub
