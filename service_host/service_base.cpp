/*
 * Runs each service control through a virtual hook and reports the resulting states to the service
 * manager. Start, Stop, Pause and Continue report a pending state and call their On hook, counting
 * an exception as failure. On success they report the final state; on failure they log and report
 * a fallback state. Shutdown reports only after a successful hook. Every report passes through
 * ReportStatusLocked under m_statusLock, which guards m_status, and pending states draw
 * checkpoints from one process-wide counter.
 */
#include "service_host/service_base.h"

#include "platform/base/format.h"

namespace {

// Shared by every pending report of the process, never reset; several threads report
// (the manager's thread at start, the dispatcher thread at controls).
std::atomic<DWORD> g_checkPoint{1};

}  // namespace

CServiceBase::CServiceBase(const WCHAR* serviceName)
    : m_pszServiceName(serviceName),
      m_status{platform::SERVICE_WIN32_OWN_PROCESS, platform::SERVICE_START_PENDING,
               platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN, 0, 0, 0, 0} {}

CServiceBase::Result CServiceBase::OnStart(DWORD, WCHAR**) { return {}; }
CServiceBase::Result CServiceBase::OnStop() { return {}; }
CServiceBase::Result CServiceBase::OnPause() { return {}; }
CServiceBase::Result CServiceBase::OnContinue() { return {}; }
CServiceBase::Result CServiceBase::OnShutdown() { return {}; }

void CServiceBase::LogFailure(const Result& r, const WCHAR* operation, const WCHAR* message) {
  // A nonzero error code is logged with the operation's name; otherwise the fixed message is
  // logged.
  if (r.error) LogError(operation, r.error);
  else LogEvent(message, platform::EVENTLOG_ERROR_TYPE);
}

void CServiceBase::Start(DWORD argc, WCHAR** argv) {
  ReportStatus(platform::SERVICE_START_PENDING, 0);
  Result r;
  try {
    r = OnStart(argc, argv);
  } catch (...) {
    // An exception out of the hook counts as failure, and r.error stays as constructed.
    r.ok = false;
  }
  if (r.error == 0 && r.ok) {
    // A stop that came while the start ran (it may have ended a storage recovery) has the
    // last word: reported running now, the service would never report stopped.
    std::lock_guard<std::mutex> lock(m_statusLock);
    // The state is checked and the report made under one lock, so a Stop on another thread cannot
    // fall between the check and the report.
    if (m_status.dwCurrentState == platform::SERVICE_START_PENDING) ReportStatusLocked(platform::SERVICE_RUNNING, 0);
    return;
  }
  LogFailure(r, u"Service Start", u"Service failed to start.");
  // The failure's error code goes out as the exit code with the stopped state.
  ReportStatus(platform::SERVICE_STOPPED, r.error);
}

void CServiceBase::Stop() {
  DWORD original;
  {
    std::lock_guard<std::mutex> lock(m_statusLock);
    // The state is read before the pending report, so a failed stop can restore it: running goes
    // to stop pending, then back to running.
    original = m_status.dwCurrentState;
  }
  ReportStatus(platform::SERVICE_STOP_PENDING, 0);
  Result r;
  try {
    r = OnStop();
  } catch (...) {
    r.ok = false;
  }
  if (r.error == 0 && r.ok) {
    ReportStatus(platform::SERVICE_STOPPED, 0);
    return;
  }
  LogFailure(r, u"Service Stop", u"Service failed to stop.");
  ReportStatus(original, 0);
}

void CServiceBase::Pause() {
  ReportStatus(platform::SERVICE_PAUSE_PENDING, 0);
  Result r;
  try {
    r = OnPause();
  } catch (...) {
    r.ok = false;
  }
  if (r.error == 0 && r.ok) {
    ReportStatus(platform::SERVICE_PAUSED, 0);
    return;
  }
  LogFailure(r, u"Service Pause", u"Service failed to pause.");
  // A failed pause goes back to running, and a failed continue back to paused.
  ReportStatus(platform::SERVICE_RUNNING, 0);
}

void CServiceBase::Continue() {
  ReportStatus(platform::SERVICE_CONTINUE_PENDING, 0);
  Result r;
  try {
    r = OnContinue();
  } catch (...) {
    r.ok = false;
  }
  if (r.error == 0 && r.ok) {
    ReportStatus(platform::SERVICE_RUNNING, 0);
    return;
  }
  LogFailure(r, u"Service Continue", u"Service failed to resume.");
  ReportStatus(platform::SERVICE_PAUSED, 0);
}

// No pending state is reported before OnShutdown, and a failure is only logged, with no state
// reported.
void CServiceBase::Shutdown() {
  Result r;
  try {
    r = OnShutdown();
  } catch (...) {
    r.ok = false;
  }
  if (r.error == 0 && r.ok) {
    ReportStatus(platform::SERVICE_STOPPED, 0);
    return;
  }
  LogFailure(r, u"Service Shutdown", u"Service failed to shut down.");
}

void CServiceBase::ReportStatus(DWORD state, DWORD win32ExitCode) {
  std::lock_guard<std::mutex> lock(m_statusLock);
  ReportStatusLocked(state, win32ExitCode);
}

void CServiceBase::ReportStatusLocked(DWORD state, DWORD win32ExitCode) {
  m_status.dwCurrentState = state;
  m_status.dwWin32ExitCode = win32ExitCode;
  m_status.dwWaitHint = 0;
  // Running and stopped carry checkpoint 0; every other state takes the next counter value, so
  // successive pending reports always increase it.
  m_status.dwCheckPoint = (state == platform::SERVICE_RUNNING || state == platform::SERVICE_STOPPED)
                              ? 0
                              : g_checkPoint.fetch_add(1, std::memory_order_relaxed);
  platform::SetServiceStatus(m_hStatus, &m_status);
}

void CServiceBase::LogEvent(const WCHAR* message, WORD type) {
  platform::ReportToEventLog(m_pszServiceName, type, {m_pszServiceName, message});
}

void CServiceBase::LogError(const WCHAR* operation, DWORD error) {
  std::u16string text = platform::Format(u"%s failed w/err 0x%08lx", operation, error);
  // The message is cut to 259 UTF-16 units before it is logged.
  if (text.size() > 259) text.resize(259);
  LogEvent(text.c_str(), platform::EVENTLOG_ERROR_TYPE);
}

void LogServiceMessage(const WCHAR* message) {
  // Messages logged without a service object use this fixed source name.
  const WCHAR source[] = u"VantyxWindowsService";
  platform::ReportToEventLog(source, platform::EVENTLOG_INFORMATION_TYPE, {source, message});
}
