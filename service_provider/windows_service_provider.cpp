#include "service_provider/windows_service_provider.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/events/event.h"
#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/storage_object_names.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "platform/kobj/object_plants.h"
#include "platform/svc/service_manager.h"
#include "platform/sync/root_wait.h"
#include "service_provider/pc_client_service.h"

using platform::ComPtr;

namespace {

// Stops every session on a thread of its own and waits for all: each ends its transfer
// within a second or so, and one stalled account does not hold back the others.
void StopEverySessionAtOnce(const std::vector<platform::ComPtr<IServicesProvider>>& sessions) {
  std::vector<std::thread> stopping;
  for (const auto& session : sessions) {
    IServicesProvider* one = session.Get();
    try {
      stopping.emplace_back([one] { one->Stop(); });
    } catch (const std::exception&) {
      one->Stop();  // no thread to spare: this one in turn
    }
  }
  for (std::thread& t : stopping) t.join();
}

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;

// The worker's jobs, by their places in its schedule.
enum WorkerJob : CWorkerSchedule::Job {
  kPlantPass,     // ClearPlantsAtRootsNames, once per poll period
  kAccountCheck,  // the count and the database's place, once per poll period and at a wake
  kLoginCheck,    // the accounts without a session, backing off from a poll period
  kHeldLook,      // the accounts a pass set aside as held, while there are any
};

const SERVICES_PROVIDER_CREATOR kSessionCreators[] = {
    {CPCClientService::Create, 0},
};

// The held data folder's path; false when the folder cannot be held.
bool DataFolder(CHeldAppDataFolder& held, std::u16string* folder) {
  if (!held.Hold()) return false;
  *folder = platform::Utf8ToUtf16(held.Path());
  return true;
}

// Whether the account's settings let its session log in, as the session's login reads
// them: an e-mail, and both login marks set. Only such an account gets a session, and so a
// thread and events in the service; an account a member adds without them costs nothing.
bool CanLogIn(IServiceStorage* storage) {
  bool can = false;
  WithAccountSetting(storage, StorageLockMode::kReload, [&](ISmartStore* setting) {
    OutText email;
    UINT disable = 0;
    UINT isDefault = 0;
    can = SUCCEEDED(setting->GetString(SETTING_ACCOUNT_EMAIL, nullptr, &email.pszText, &email.cchText)) &&
          email.cchText > 0 && SUCCEEDED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, &disable)) &&
          disable == 1 && SUCCEEDED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, &isDefault)) &&
          isDefault == 1;
    return S_OK;
  });
  return can;
}

// The lock a GetStorage taken at once holds, let go at the end of the scope.
class CTakenStorage {
 public:
  explicit CTakenStorage(IServiceStorage* storage) : m_storage(storage) {}
  ~CTakenStorage() { (void)m_storage->Unlock(StorageLockMode::kRead); }
  CTakenStorage(const CTakenStorage&) = delete;
  CTakenStorage& operator=(const CTakenStorage&) = delete;

 private:
  IServiceStorage* m_storage;
};

std::u16string StorageName(IServiceStorage* storage, HRESULT* hr) {
  OutText name;
  *hr = storage->GetName(&name.pszText, &name.cchText);
  return SUCCEEDED(*hr) ? name.Str() : std::u16string();
}

}  // namespace

CVantyxWindowsServiceProvider::~CVantyxWindowsServiceProvider() {
  std::lock_guard<std::mutex> lifecycle(m_lifecycle);
  ResetProvider();
}

HRESULT CVantyxWindowsServiceProvider::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IWindowsServiceProvider>(this, iid, out, {IID_IWindowsServiceProvider});
}

ULONG CVantyxWindowsServiceProvider::AddRef() { return m_cRef.Increment(); }

ULONG CVantyxWindowsServiceProvider::Release() {
  const ULONG count = m_cRef.Decrement();
  if (count == 0) delete this;
  return count;
}

HRESULT CVantyxWindowsServiceProvider::Start(DWORD, WCHAR**) {
  try {
    return InitProvider();
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CVantyxWindowsServiceProvider::Start exception\r\n");
    return E_FAIL;
  }
}

void CVantyxWindowsServiceProvider::TraceDoNothing(const char16_t* operation) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CVantyxWindowsServiceProvider::%s Current Status(%d) - Do nothing!\r\n",
              operation, m_lState.load());
}

HRESULT CVantyxWindowsServiceProvider::Pause() {
  platform::AutoLock lock(m_cs);
  if (m_lState.load() != STATE_RUNNING) {
    TraceDoNothing(u"Pause");
    return S_OK;
  }
  for (const auto& session : m_sessions) session->Pause();
  m_lState = STATE_PAUSED;
  return S_OK;
}

HRESULT CVantyxWindowsServiceProvider::Continue() {
  platform::AutoLock lock(m_cs);
  if (m_lState.load() != STATE_PAUSED) {
    TraceDoNothing(u"Continue");
    return S_OK;
  }
  for (const auto& session : m_sessions) session->Continue();
  m_lState = STATE_RUNNING;
  return S_OK;
}

HRESULT CVantyxWindowsServiceProvider::ExcuteCustomCommand(DWORD command) {
  platform::AutoLock lock(m_cs);
  if (m_lState.load() != STATE_RUNNING) {
    TraceDoNothing(u"ExcuteCustomCommand");
    return S_OK;
  }
  for (const auto& session : m_sessions) {
    if (session->CanExecuteCustomCommand(command)) session->ExecuteCustomCommand(command);
  }
  return S_OK;
}

HRESULT CVantyxWindowsServiceProvider::Stop() {
  platform::AutoLock lock(m_cs);
  const LONG state = m_lState.load();
  if (state != STATE_RUNNING && state != STATE_PAUSED) {
    TraceDoNothing(u"Stop");
    return S_OK;
  }
  StopEverySessionAtOnce(m_sessions);
  m_lState = STATE_STOPPED;
  return S_OK;
}

HRESULT CVantyxWindowsServiceProvider::Shutdown() {
  platform::AutoLock lock(m_cs);
  if (m_lState.load() != STATE_NONE) {
    StopEverySessionAtOnce(m_sessions);
    for (const auto& session : m_sessions) session->Shutdown();
    m_lState = STATE_NONE;
    // The worker ends at once instead of at the end of its wait.
    m_hStopEvent.Set();
  } else {
    TraceDoNothing(u"Shutdown");
  }
  ReleaseManager();
  CallServiceStorageUninitialize();
  return S_OK;
}

void CVantyxWindowsServiceProvider::ResetProvider() {
  std::thread worker;
  {
    platform::AutoLock lock(m_cs);
    m_lState = STATE_NONE;
    m_hStopEvent.Set();
    worker = std::move(m_hThread);
  }
  // The worker takes the provider lock in its passes: joined without it.
  if (worker.joinable()) worker.join();
  platform::AutoLock lock(m_cs);
  ReleaseSessions();
  ReleaseManager();
  m_cuStorageCount = 0;
}

void CVantyxWindowsServiceProvider::ReleaseSessions() {
  // A session's handlers hold references to it: Shutdown releases them, so the session's
  // last Release frees it.
  std::vector<ComPtr<IServicesProvider>> sessions;
  sessions.swap(m_sessions);
  for (const auto& session : sessions) session->Shutdown();
}

void CVantyxWindowsServiceProvider::ReleaseManager() {
  // Removing waits for a handler in progress; the handler takes no lock.
  if (m_pManager && m_bRegistered)
    m_pManager->RemoveEventHandler(kServiceStorageManagerEventCreate, StorageEventHandler);
  m_bRegistered = false;
  m_pManager.Reset();
}

HRESULT CVantyxWindowsServiceProvider::RegisterStorageEvent() {
  if (!m_pManager) return E_UNEXPECTED;
  const HRESULT hr = m_pManager->AddEventHandler(kServiceStorageManagerEventCreate, StorageEventHandler, this);
  // A handler kept but not watched (E_FAIL) is still removed in teardown.
  m_bRegistered = true;
  return hr;
}

HRESULT CVantyxWindowsServiceProvider::InitProvider() {
  std::lock_guard<std::mutex> lifecycle(m_lifecycle);
  ResetProvider();
  platform::AutoLock lock(m_cs);

  std::u16string folder;
  if (!DataFolder(m_dataFolder, &folder)) return E_FAIL;
  LONG result = CallServiceStorageInitialize(folder.c_str());
  if (result == 1) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CVantyxWindowsServiceProvider::InitProvider initializing Store Manager Error(0x%x), path = %s\r\n",
                result, folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(kInitializeRetryWait));
    result = CallServiceStorageInitialize(folder.c_str());
  }
  if (result == 2) {
    if (CallServiceStorageCreate(folder.c_str()) != 0) return E_FAIL;
    result = CallServiceStorageInitialize(folder.c_str());
  }
  if (result == 1) {
    // The database does not open now (another process may hold its lock past root's
    // bound, or a program of an earlier version has it open): the worker opens it on its
    // passes until it does.
    StartWorker();
    return E_FAIL;
  } else if (result != 0) {
    return E_FAIL;
  }
  if (CallServiciceStorageGetManager(m_pManager.Put()) != 0 || !m_pManager) {
    m_pManager.Reset();
    return E_FAIL;
  }
  if (FAILED(StartWorker())) return E_FAIL;
  // No session yet: the cached count is 0, so the worker's first pass builds them when
  // accounts exist.
  return RegisterStorageEvent();
}

HRESULT CVantyxWindowsServiceProvider::StartWorker() {
  m_hStopEvent.Reset();
  m_hRunEvent.Set();
  m_lState = STATE_RUNNING;
  try {
    m_hThread = std::thread([this] { ServiceProviderThread(); });
  } catch (const std::system_error&) {
    m_lState = STATE_NONE;
    return E_FAIL;
  }
  return S_OK;
}

void CVantyxWindowsServiceProvider::ServiceProviderThread() {
  using Clock = CWorkerSchedule::Clock;
  const auto poll = std::chrono::milliseconds(kPollWait);
  CWorkerSchedule schedule;
  // Once per poll period, also when wakes bring the account check on more often.
  schedule.Recur(kPlantPass, poll);
  schedule.Recur(kAccountCheck, poll);
  // Accounts without a session are looked at again a poll period after a rebuild (a
  // program writes a new account's settings just after adding it), then less and less
  // often, down to as often as a session tries a login it could not make.
  schedule.Recur(kLoginCheck, poll, std::chrono::milliseconds(CPCClientService::kLoginFailWait));
  schedule.Recur(kHeldLook, std::chrono::milliseconds(kHeldAccountLook));
  const auto start = Clock::now();
  schedule.Set(kPlantPass, start);
  schedule.Set(kAccountCheck, start);
  schedule.Reset(kLoginCheck, start);
  HeldAccounts held;
  for (;;) {
    const LONG state = m_lState.load();
    if (state != STATE_RUNNING && state != STATE_PAUSED && state != STATE_STOPPED) break;
    try {
      RunDueJobs(schedule, Clock::now(), held);
    } catch (...) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                  u"CVantyxWindowsServiceProvider::ServiceProviderThread exception\r\n");
      schedule.PutOff(Clock::now() + std::chrono::milliseconds(kExceptionWait));
    }
    // A wake tells of a new account: it is looked for at once.
    if (WaitTimeOut(schedule.Wait(Clock::now()))) schedule.Set(kAccountCheck, Clock::now());
  }
}

void CVantyxWindowsServiceProvider::RunDueJobs(CWorkerSchedule& schedule, CWorkerSchedule::TimePoint now,
                                               HeldAccounts& held) {
  if (schedule.Take(kPlantPass, now)) ClearPlantsAtRootsNames();
  // A login check looks at the count first: a removed account's session goes with a rebuild.
  const bool accountCheck = schedule.Take(kAccountCheck, now);
  if (accountCheck || schedule.Due(kLoginCheck, now)) CheckAccounts(schedule, now, held);
  if (schedule.Take(kHeldLook, now)) LookAtHeldAccounts(schedule, held);
}

void CVantyxWindowsServiceProvider::CheckAccounts(CWorkerSchedule& schedule, CWorkerSchedule::TimePoint now,
                                                  HeldAccounts& held) {
  std::vector<std::u16string> names;
  // The pass's one deadline: the held accounts are looked at again until one bound after its start.
  const CWorkerSchedule::TimePoint passStart = CWorkerSchedule::Clock::now();
  {
    platform::AutoLock lock(m_cs);
    // Without a manager (an open that failed), or with one whose database file was moved
    // or removed, the storage is opened again at its name.
    if (!m_pManager || m_pManager->DataBaseMoved() || m_pManager->GetStorageCount() != m_cuStorageCount) {
      RecreateAccountServices(&names);  // keeps the count its sessions were built from
      if (!m_pManager) m_cuStorageCount = 0;
      // An account added while they were built (its raise may have found no handler
      // between the two managers) is served at once, not a poll period later.
      else if (m_pManager->GetStorageCount() != m_cuStorageCount) schedule.Set(kAccountCheck, now);
      schedule.Reset(kLoginCheck, now);
    } else if (schedule.Take(kLoginCheck, now)) {
      CreateAccountServices(&names);  // sessions for the accounts that can log in now
    } else {
      return;  // no pass over the accounts: the held ones are looked at as before
    }
  }
  // The pass looked at every account: those it set aside replace the ones set aside before.
  held.names = std::move(names);
  held.until = passStart + platform::kRootWaitBound;
  if (held.names.empty()) {
    schedule.Clear(kHeldLook);
  } else {
    schedule.Reset(kHeldLook, CWorkerSchedule::Clock::now());
  }
}

bool CVantyxWindowsServiceProvider::WaitTimeOut(DWORD milliseconds) {
  platform::Waitable* woken[] = {&m_hStopEvent, &m_hWakeEvent};
  const DWORD ended = platform::WaitForAny(woken, 2, milliseconds);
  if (ended != platform::WAIT_TIMEOUT) return ended == platform::WAIT_OBJECT_0 + 1;
  platform::Waitable* running[] = {&m_hStopEvent, &m_hRunEvent};
  platform::WaitForAny(running, 2, platform::INFINITE);
  return false;
}

HRESULT CVantyxWindowsServiceProvider::StorageEventHandler(void* context, IEvent* event) {
  // On the manager's listener thread: the rebuild releases the manager, so it runs on the worker.
  if (context && event && event->GetName() &&
      platform::WStrICmp(event->GetName(), kServiceStorageManagerEventCreate) == 0)
    static_cast<CVantyxWindowsServiceProvider*>(context)->m_hWakeEvent.Set();
  return 0;
}

HRESULT CVantyxWindowsServiceProvider::RecreateAccountServices(std::vector<std::u16string>* held) {
  platform::AutoLock lock(m_cs);
  // The old manager and account storages are let go only once the new ones are open, so
  // that the names of their mutexes, events and change words are never free for a member
  // to take in between.
  const ComPtr<IServiceStorageManager> previousManager = m_pManager;
  std::vector<ComPtr<IServiceStorage>> previous;  // let go before the manager, as sessions are
  for (const auto& session : m_sessions) {
    ComPtr<IServiceStorage> storage;
    if (SUCCEEDED(session->GetStorage(storage.Put())) && storage) previous.push_back(std::move(storage));
  }
  ReleaseSessions();
  ReleaseManager();

  std::u16string folder;
  if (!DataFolder(m_dataFolder, &folder) || CallServiceStorageInitialize(folder.c_str()) != 0 ||
      CallServiciceStorageGetManager(m_pManager.Put()) != 0 || !m_pManager) {
    m_pManager.Reset();
    CallServiceStorageUninitialize();
    return E_FAIL;
  }
  // The registration moves to the new manager, so later accounts are noticed at once.
  RegisterStorageEvent();
  return CreateAccountServices(held);
}

bool CVantyxWindowsServiceProvider::StopAsked() {
  // The service's stop is reported before the provider is stopped.
  return m_hStopEvent.Wait(0) == platform::WAIT_OBJECT_0 || platform::ServiceStopPending();
}

void CVantyxWindowsServiceProvider::ClearPlantsAtRootsNames() {
  m_plantPasses.Run([this] { return StopAsked(); });
  KeepSharedReceiveFolder();
}

HRESULT CVantyxWindowsServiceProvider::CreateAccountServices(std::vector<std::u16string>* held) {
  platform::AutoLock lock(m_cs);
  if (!m_pManager) return E_UNEXPECTED;
  // Every name the manager gives, in the walk every caller makes: a refused name is passed
  // over, and the accounts after it are served.
  std::vector<std::u16string> names;
  DWORD count = 0;
  (void)ListedAccountNames(m_pManager.Get(), &names, &count);
  // The count the sessions are built from, not one read later: an account added meanwhile
  // makes the worker's next pass find another count and build them again.
  m_cuStorageCount = count;
  // A stop ends the pass between accounts: the next start builds what is left.
  for (const std::u16string& name : names) {
    if (StopAsked()) break;
    bool present = false;
    for (const auto& session : m_sessions) {
      ComPtr<IServiceStorage> storage;
      if (FAILED(session->GetStorage(storage.Put())) || !storage) continue;
      HRESULT hr = S_OK;
      const std::u16string sessionName = StorageName(storage.Get(), &hr);
      if (FAILED(hr)) return hr;
      if (platform::IEquals(sessionName, name)) {
        present = true;
        break;
      }
    }
    if (present) continue;
    if (!CreateAccountService(name)) held->push_back(name);
  }
  return S_OK;
}

bool CVantyxWindowsServiceProvider::CreateAccountService(const std::u16string& name) {
  platform::AutoLock lock(m_cs);
  ComPtr<IServiceStorage> storage;
  if (!m_pManager) return true;
  // Taken at once or not at all: whoever holds the mutex or the guard of its file now is not
  // waited for, and nobody can take it between the take and the reads below.
  const HRESULT hr = m_pManager->GetStorage(name.c_str(), STORAGE_GET_TAKEN_AT_ONCE, storage.Put());
  if (hr == E_STORAGE_HELD) return false;
  if (FAILED(hr) || !storage) return true;
  // The login check and the creators' reads lock again on this thread, so at once.
  const CTakenStorage taken(storage.Get());
  if (!CanLogIn(storage.Get())) return true;  // looked at again at the next check
  for (const SERVICES_PROVIDER_CREATOR& creator : kSessionCreators) {
    if (creator.dwDisable != 0 || !creator.pfnCreate) continue;
    auto session = ComPtr<IServicesProvider>::Attach(creator.pfnCreate(storage.Get()));
    if (!session) continue;
    try {
      m_sessions.push_back(session);
    } catch (const std::bad_alloc&) {
      session->Shutdown();
      continue;
    }
    if (m_lState.load() == STATE_RUNNING) session->Start();
  }
  return true;
}

void CVantyxWindowsServiceProvider::LookAtHeldAccounts(CWorkerSchedule& schedule, HeldAccounts& held) {
  if (!StopAsked()) {
    std::erase_if(held.names, [this](const std::u16string& name) { return CreateAccountService(name); });
    if (!held.names.empty() && CWorkerSchedule::Clock::now() < held.until) return;  // looked at again
  }
  held.names.clear();
  schedule.Clear(kHeldLook);
}
