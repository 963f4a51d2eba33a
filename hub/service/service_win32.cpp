// `serve --service`: the process the Service Control Manager starts. Its stop and shutdown
// controls end the loop the way Ctrl-C does on a console.
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "hub/service/program_data_win32.h"
#include "hub/service/service.h"
#include "hub/service/service_log_win32.h"
#include "hub/service/service_name_win32.h"
#include "hub/service/stop_request.h"

namespace hub {
namespace {

ServeOptions options;
int exit_code = 0;

std::mutex status_mutex;
SERVICE_STATUS_HANDLE status_handle = nullptr;
SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 0};

// A pending state carries a growing checkpoint and how long until the next report.
void ReportStatus(DWORD state, int code = 0) {
  std::lock_guard lock(status_mutex);
  // A stop asked for while starting stays asked for.
  if (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOP_PENDING) return;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(code);
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = pending ? 5000 : 0;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ReportStatus(SERVICE_STOP_PENDING);
      RequestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  status_handle = RegisterServiceCtrlHandlerExW(kServiceName, OnControl, nullptr);
  if (!status_handle) return;
  ReportStatus(SERVICE_START_PENDING);
  {
    ServiceLog log(ProgramDataFolder() / "logs");
    log.Report(EventKind::information, "started, with the configuration " + *options.config_file);
    ReportStatus(SERVICE_RUNNING);
    exit_code = RunServe(options);
    if (exit_code == 0) log.Report(EventKind::information, "stopped");
    else
      log.Report(EventKind::error, "stopped, exit code " + std::to_string(exit_code) +
                                       " (the reason is in the report before)");
  }
  ReportStatus(SERVICE_STOPPED, exit_code);
}

}  // namespace

int RunServeAsService(ServeOptions serve) {
  options = std::move(serve);
  try {
    if (!options.config_file) options.config_file = DefaultServiceConfig().string();
    options.default_log = (ProgramDataFolder() / "readings").string();
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::failed);
  }
  SERVICE_TABLE_ENTRYW services[] = {{const_cast<LPWSTR>(kServiceName), ServiceMain},
                                     {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(services)) {
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::fprintf(stderr,
                   "indicator-hub: serve --service is what the Service Control Manager "
                   "runs; on a console, run serve without --service\n");
      return static_cast<int>(ExitCode::usage);
    }
    std::fprintf(stderr, "indicator-hub: cannot run as a service (error %lu)\n", GetLastError());
    return static_cast<int>(ExitCode::failed);
  }
  return exit_code;
}

}  // namespace hub
