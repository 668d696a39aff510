// CServiceBase: a service of the service manager, with the status record it reports and
// the steps that run its operations between status reports.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/debug/event_log.h"
#include "platform/svc/service_dispatcher.h"

class CServiceBase {
 public:
  explicit CServiceBase(const WCHAR* serviceName);
  virtual ~CServiceBase() = default;
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

  // The steps behind the control codes; each reports before and after its operation.
  void Start(DWORD argc, WCHAR** argv);
  void Stop();
  void Pause();
  void Continue();
  void Shutdown();

  // Sets the state and exit code and reports them; pending states take the next value of
  // the process-wide checkpoint counter, running and stopped carry 0.
  void ReportStatus(DWORD state, DWORD win32ExitCode);
  // One event-log entry under the service's name: the name, then the message.
  void LogEvent(const WCHAR* message, WORD type);
  // "<operation> failed w/err 0x%08lx" as an error entry.
  void LogError(const WCHAR* operation, DWORD error);

  const WCHAR* ServiceName() const { return m_pszServiceName; }
  const platform::SERVICE_STATUS& Status() const { return m_status; }
  void SetStatusHandle(platform::SERVICE_STATUS_HANDLE handle) { m_hStatus = handle; }

 protected:
  // An operation fails by returning a nonzero error code, or false through `ok` for a
  // failure without one; they succeed by default.
  struct Result {
    DWORD error = 0;
    bool ok = true;
  };
  virtual Result OnStart(DWORD argc, WCHAR** argv);
  virtual Result OnStop();
  virtual Result OnPause();
  virtual Result OnContinue();
  virtual Result OnShutdown();

 private:
  // Logs a failed operation: the error code with `operation`, any other failure with `message`.
  void LogFailure(const Result& r, const WCHAR* operation, const WCHAR* message);
  void ReportStatusLocked(DWORD state, DWORD win32ExitCode);

  const WCHAR* m_pszServiceName;
  // The start runs on the service's main thread and the controls on the dispatcher's:
  // their reports take turns.
  std::mutex m_statusLock;
  platform::SERVICE_STATUS m_status;
  platform::SERVICE_STATUS_HANDLE m_hStatus = nullptr;
};

// One information entry under the source "VantyxWindowsService" (the install, commit and
// uninstall commands).
void LogServiceMessage(const WCHAR* message);
