/*
 * Creates one Windows service object, writes an event-log entry before and after each lifecycle
 * step, and passes each step on to a provider object that a factory makes on first start; also
 * holds the process entry that chooses between a command and running the service.
 * RunServiceDispatcher stores the service in a file-level pointer before the dispatcher starts.
 * ServiceMain and ServiceControlHandler receive no context argument and reach the service only
 * through that pointer, which is cleared when the dispatcher returns.
 */
#include "service_host/vantyx_windows_service.h"

#include "common/text/text_compare.h"
#include "platform/sync/root_wait.h"

namespace {

// The running service, set before the dispatcher starts and cleared after it returns.
CVantyxWindowsService* g_pService = nullptr;

}  // namespace

CVantyxWindowsService::CVantyxWindowsService(PFN_GET_WINDOWS_SERVICE_PROVIDER factory)
    : CServiceBase(kVantyxServiceName), m_pfnFactory(factory) {}

// The provider is released once, here, and only if the factory ever produced one.
CVantyxWindowsService::~CVantyxWindowsService() {
  if (m_pProvider) m_pProvider->Release();
}

// A failed hive watch is only logged as a warning, so the start goes on without it. The provider
// is made on the first start only and stays set, so a later start reuses it. A null factory or a
// null result leaves no provider, and every callback then only logs. All paths return an empty
// Result.
CServiceBase::Result CVantyxWindowsService::OnStart(DWORD argc, WCHAR** argv) {
  LogEvent(u"VantyxWindowsService Start start", platform::EVENTLOG_INFORMATION_TYPE);
  if (!m_hiveWatch.Start()) LogEvent(u"VantyxWindowsService the registry folder is not watched", platform::EVENTLOG_WARNING_TYPE);
  if (!m_pProvider && m_pfnFactory) m_pProvider = m_pfnFactory();
  if (m_pProvider) m_pProvider->Start(argc, argv);
  LogEvent(u"VantyxWindowsService Start end", platform::EVENTLOG_INFORMATION_TYPE);
  return {};
}

// Stops the provider before the hive watch, the reverse of the start order, and keeps the provider
// object for a later start.
CServiceBase::Result CVantyxWindowsService::OnStop() {
  LogEvent(u"VantyxWindowsService Stop start", platform::EVENTLOG_INFORMATION_TYPE);
  if (m_pProvider) m_pProvider->Stop();
  m_hiveWatch.Stop();
  LogEvent(u"VantyxWindowsService Stop end", platform::EVENTLOG_INFORMATION_TYPE);
  return {};
}

CServiceBase::Result CVantyxWindowsService::OnPause() {
  LogEvent(u"VantyxWindowsService Pause start", platform::EVENTLOG_INFORMATION_TYPE);
  if (m_pProvider) m_pProvider->Pause();
  LogEvent(u"VantyxWindowsService Pause end", platform::EVENTLOG_INFORMATION_TYPE);
  return {};
}

CServiceBase::Result CVantyxWindowsService::OnContinue() {
  LogEvent(u"VantyxWindowsService Continue start", platform::EVENTLOG_INFORMATION_TYPE);
  if (m_pProvider) m_pProvider->Continue();
  LogEvent(u"VantyxWindowsService Continue end", platform::EVENTLOG_INFORMATION_TYPE);
  return {};
}

CServiceBase::Result CVantyxWindowsService::OnShutdown() {
  LogEvent(u"VantyxWindowsService Shutdown start", platform::EVENTLOG_INFORMATION_TYPE);
  if (m_pProvider) m_pProvider->Shutdown();
  m_hiveWatch.Stop();
  LogEvent(u"VantyxWindowsService Shutdown end", platform::EVENTLOG_INFORMATION_TYPE);
  return {};
}

void ServiceMain(DWORD argc, WCHAR** argv) {
  CVantyxWindowsService* service = g_pService;
  if (!service) return;
  platform::SERVICE_STATUS_HANDLE handle = platform::RegisterServiceCtrlHandlerW(kVantyxServiceName, &ServiceControlHandler);
  // Without the handle no status can be reported: the start ends here.
  if (!handle) return;
  service->SetStatusHandle(handle);
  service->Start(argc, argv);
}

// A null global, before RunServiceDispatcher sets it or after it clears it, makes the handler do
// nothing.
void ServiceControlHandler(DWORD control) {
  CVantyxWindowsService* service = g_pService;
  if (!service) return;
  switch (control) {
    case platform::SERVICE_CONTROL_STOP:
      service->Stop();
      break;
    case platform::SERVICE_CONTROL_PAUSE:
      service->Pause();
      break;
    case platform::SERVICE_CONTROL_CONTINUE:
      service->Continue();
      break;
    case platform::SERVICE_CONTROL_SHUTDOWN:
      service->Shutdown();
      break;
    default:  // interrogate and unknown codes: nothing, no report
      break;
  }
}

void RunServiceDispatcher(CVantyxWindowsService& service) {
  g_pService = &service;
  // The null pair ends the table. The global is cleared when the dispatcher returns, whatever its
  // result.
  const platform::SERVICE_TABLE_ENTRYW table[] = {{kVantyxServiceName, &ServiceMain}, {nullptr, nullptr}};
  platform::StartServiceCtrlDispatcherW(table);
  g_pService = nullptr;
}

int ServiceHostMain(const std::u16string& commandLine, IServiceHostCommands& commands) {
  // A switch needs at least one character after '-' or '/', so a bare "-" runs the service.
  // Example: "/Install" gives the word "Install", which equals "install" when case is ignored.
  // "-install now" gives "install now", which matches no command, so the usage is shown.
  if (commandLine.size() > 1 && (commandLine[0] == u'-' || commandLine[0] == u'/')) {
    const std::u16string word = commandLine.substr(1);
    platform::BoundThisRootCommandsWaits();  // a member holding the database never holds root's command
    if (CompareStringNoCase(word.c_str(), u"install") == 0) commands.InstallService();
    else if (CompareStringNoCase(word.c_str(), u"uninstall") == 0) commands.UninstallService();
    else if (CompareStringNoCase(word.c_str(), u"commit") == 0) commands.CommitService();
    else commands.ShowUsage(commandLine);
    return 0;
  }
  // Any other line, an empty one included, runs the service with the default factory. The object
  // lives on this frame until RunService returns.
  CVantyxWindowsService service;
  commands.RunService(service);
  return 0;
}
