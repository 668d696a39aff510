// CVantyxWindowsService: the service of this program, which forwards its start, stop,
// pause, continue and shutdown to one service provider; the service main function, the
// control handler and the command line.
#pragma once

#include <string>

#include "common/interfaces/windows_service_provider_interface.h"
#include "platform/reg/hive_watch.h"
#include "service_host/service_base.h"

inline constexpr char16_t kVantyxServiceName[] = u"VantyxWindowsService";

class CVantyxWindowsService : public CServiceBase {
 public:
  // `factory` creates the provider at the first start (the provider library's export).
  explicit CVantyxWindowsService(PFN_GET_WINDOWS_SERVICE_PROVIDER factory = &GetWindowsServiceProvider);
  ~CVantyxWindowsService() override;

  IWindowsServiceProvider* Provider() const { return m_pProvider; }

 protected:
  Result OnStart(DWORD argc, WCHAR** argv) override;
  Result OnStop() override;
  Result OnPause() override;
  Result OnContinue() override;
  Result OnShutdown() override;

 private:
  PFN_GET_WINDOWS_SERVICE_PROVIDER m_pfnFactory;
  IWindowsServiceProvider* m_pProvider = nullptr;
  // From the start to the stop: a member's file at a user's hive name is set aside at once.
  platform::hive::ForeignHiveWatch m_hiveWatch;
};

// The service main function and the control handler of the running service.
void ServiceMain(DWORD argc, WCHAR** argv);
void ServiceControlHandler(DWORD control);

// What the command line runs.
class IServiceHostCommands {
 public:
  virtual ~IServiceHostCommands() = default;
  virtual void InstallService() = 0;
  virtual void UninstallService() = 0;
  virtual void CommitService() = 0;
  // A switch that names no command: says which ones there are. `line` is the command line.
  virtual void ShowUsage(const std::u16string& line) = 0;
  // Runs the dispatcher with `service` as the running service until it stops.
  virtual void RunService(CVantyxWindowsService& service) = 0;
};

// The program: `commandLine` is the text after the program name. "-" or "/" followed by
// exactly "install", "uninstall" or "commit" (any letter case) runs that command; another
// switch shows the usage and runs nothing; any other line runs the service. Returns 0 in
// every case.
int ServiceHostMain(const std::u16string& commandLine, IServiceHostCommands& commands);

// Runs the dispatcher for `service` (the process's running service while it runs).
void RunServiceDispatcher(CVantyxWindowsService& service);
