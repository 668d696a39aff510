// CVantyxWindowsServiceProvider: the service provider that the service host drives. It
// opens the storage library, keeps one account session for every account storage that
// the storage manager lists and whose settings let it log in, and rebuilds that set
// whenever the number of accounts changes. While it holds no manager (the database did not
// open at the start or at a rebuild) the worker opens it again at each account check. A
// rebuild opens the storage again before it lets the old one go, so that no name the
// storage holds is free for an instant.
//
// The worker's periodic jobs live in one schedule (CWorkerSchedule), each with its
// deadline; it runs those that are due and makes one wait, for the nearest deadline, the
// stop or a wake:
// - the plant pass, once per poll period (5000 ms): what members left at the names root
//   needs is cleared (ClearPlantsAtRootsNames);
// - the account check, once per poll period, and at once when the manager's event
//   kServiceStorageManagerEventCreate (raised by the programs that add an account) wakes
//   the worker: the count and the database's place looked at, a rebuild when they changed;
// - the login check: the accounts without a session (their settings did not let them log
//   in) looked at again a poll period after a rebuild, then less and less often, down to
//   every CPCClientService::kLoginFailWait; a rebuild starts it over. It looks at the count
//   first, so a removed account's session goes with a rebuild;
// - the held look: a pass waits for no account that a program holds (its mutex, or the
//   guard of its file): the others are served first, and the held ones every
//   kHeldAccountLook as they are let go, until one root bound after the pass, so that a
//   member who holds many accounts costs each pass one bound, and no other job waits for it.
// A pass that throws puts every job off by kExceptionWait.
//
// Threads: the host's threads call the interface; the worker polls and rebuilds; the
// manager's listener thread runs StorageEventHandler, which only wakes the worker, so the
// manager is never released on its own listener thread. The provider lock guards the
// sessions, the manager and the counts; nobody joins the worker while holding it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/interfaces/windows_service_provider_interface.h"
#include "common/module/app_data_folder.h"
#include "platform/kobj/object_plants.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/thread_event.h"
#include "service_provider/base/services_provider.h"
#include "service_provider/worker_schedule.h"

// Makes a session for an account storage with one reference, or null.
using PFN_CREATE_SERVICES_PROVIDER = IServicesProvider* (*)(IServiceStorage* storage);

struct SERVICES_PROVIDER_CREATOR {
  PFN_CREATE_SERVICES_PROVIDER pfnCreate;
  DWORD dwDisable;  // the entry is used when 0
};

class CVantyxWindowsServiceProvider : public IWindowsServiceProvider {
 public:
  enum : LONG { STATE_NONE = 0, STATE_RUNNING = 1, STATE_PAUSED = 2, STATE_STOPPED = 3 };

  static constexpr DWORD kPollWait = 5000;
  static constexpr DWORD kExceptionWait = 30000;
  static constexpr DWORD kInitializeRetryWait = 500;
  // How often the accounts a pass set aside as held are looked at again.
  static constexpr DWORD kHeldAccountLook = 100;

  CVantyxWindowsServiceProvider() = default;
  ~CVantyxWindowsServiceProvider() override;
  CVantyxWindowsServiceProvider(const CVantyxWindowsServiceProvider&) = delete;
  CVantyxWindowsServiceProvider& operator=(const CVantyxWindowsServiceProvider&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Start(DWORD argc, WCHAR** argv) override;
  HRESULT Pause() override;
  HRESULT Continue() override;
  HRESULT ExcuteCustomCommand(DWORD command) override;
  HRESULT Stop() override;
  HRESULT Shutdown() override;

 private:
  HRESULT InitProvider();
  // Starts the worker in the running state. Provider lock held.
  HRESULT StartWorker();
  // Stops the worker (joined without the provider lock), ends and releases every session,
  // and lets go of the manager.
  void ResetProvider();
  // Makes a session for every listed account without one that can log in; the list is
  // walked as every caller walks it (ListedAccountNames: a name the manager refuses is
  // passed over). An account whose mutex a program holds now is not waited for (it is
  // taken at once or not at all: CreateAccountService): it goes to *held, for
  // LookAtHeldAccounts once the provider lock is let go, so that a member who holds many
  // accounts costs the pass one bound, not one per account. Provider lock held.
  HRESULT CreateAccountServices(std::vector<std::u16string>* held);
  HRESULT RecreateAccountServices(std::vector<std::u16string>* held);
  // The session of the listed account `name`, when it can log in: its mutex taken at once
  // and held over the login check and the session's making. False when another held it
  // (nothing was waited for), true when it was looked at. Provider lock held.
  bool CreateAccountService(const std::u16string& name);
  // The accounts a pass set aside as held, looked at again until `until`.
  struct HeldAccounts {
    std::vector<std::u16string> names;
    CWorkerSchedule::TimePoint until;
  };
  // The jobs of the worker's schedule that are due at `now`.
  void RunDueJobs(CWorkerSchedule& schedule, CWorkerSchedule::TimePoint now, HeldAccounts& held);
  // The account check, and the login check when it is due: a rebuild when the count or the
  // database's place changed, else the sessions of the accounts that can log in now. Each
  // pass over the accounts sets aside the held ones anew in `held`.
  void CheckAccounts(CWorkerSchedule& schedule, CWorkerSchedule::TimePoint now, HeldAccounts& held);
  // Serves the held accounts whose holders let go; those still held once
  // platform::kRootWaitBound has passed since their pass began, or at a stop, are looked at again
  // at the next login check. Without the provider lock.
  void LookAtHeldAccounts(CWorkerSchedule& schedule, HeldAccounts& held);
  // Ends and releases every session of the list. Provider lock held.
  void ReleaseSessions();
  // Drops the registration and the manager. Provider lock held.
  void ReleaseManager();
  HRESULT RegisterStorageEvent();
  // Root's pass over the names it needs that members may take first (the kernel-object
  // directory's entries, bounded per pass and ended by a stop; the LAN receive folder).
  void ClearPlantsAtRootsNames();
  // Whether the service or the worker is being stopped: every pass of root's looks.
  bool StopAsked();
  void ServiceProviderThread();
  // Waits up to `milliseconds` for the stop or a wake; when the time runs out, until the
  // stop or the run event. True when a wake ended it.
  bool WaitTimeOut(DWORD milliseconds);
  static HRESULT StorageEventHandler(void* context, IEvent* event);
  void TraceDoNothing(const char16_t* operation);

  // Held from the first start to the end: the storage library opens its files by this
  // folder's path.
  CHeldAppDataFolder m_dataFolder;
  platform::RefCount m_cRef;
  std::mutex m_lifecycle;          // Start and destruction; never taken by the worker
  platform::CriticalSection m_cs;  // the provider lock
  std::vector<platform::ComPtr<IServicesProvider>> m_sessions;
  platform::ComPtr<IServiceStorageManager> m_pManager;
  bool m_bRegistered = false;  // StorageEventHandler is registered on m_pManager
  DWORD m_cuStorageCount = 0;
  std::atomic<LONG> m_lState{STATE_NONE};
  std::thread m_hThread;
  platform::Event m_hStopEvent{true, false};
  platform::Event m_hRunEvent{true, true};
  platform::Event m_hWakeEvent{false, false};  // set by StorageEventHandler
  platform::ObjectPlantPasses m_plantPasses;   // the worker's alone
};
