/*
 * An account session whose worker thread loads the endpoint, connects, logs in, serves,
 * disconnects and waits, cycle after cycle. Start, Pause, Continue and Stop change m_lState and
 * the run gate under m_threadLock. Stop and TearDown end the thread by setting the stop flag and
 * event, shutting the socket down and cancelling handler transfers, then joining. Storage events
 * reach the handlers through two static callbacks. Login holds a named per-account mutex and
 * logout drops it, each raising a storage event. TearDown releases the handlers to break their
 * references back to the session.
 */
#include "service_provider/pc_client_service.h"

#include <new>

#include "common/interfaces/raise_storage_event.h"
#include "common/net/endpoints.h"
#include "common/net/network_http.h"
#include "common/net/network_socket.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "platform/sync/clock.h"
#include "service_provider/commands/session_hooks.h"
#include "service_provider/service_command_factory.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
constexpr DWORD kBufferCapacity = 4096;

}  // namespace

IServicesProvider* CPCClientService::Create(IServiceStorage* storage) {
  CPCClientService* session = new (std::nothrow) CPCClientService();
  if (!session) return nullptr;
  if (FAILED(session->InitData(storage))) {
    // TearDown comes before Release because handlers created so far hold references to the session
    // and registrations may be in place.
    session->TearDown();
    session->Release();
    return nullptr;
  }
  return session;
}

CPCClientService::~CPCClientService() { TearDown(); }

HRESULT CPCClientService::InitData(IServiceStorage* storage) {
  if (!storage) return E_INVALIDARG;
  // The creators read the account's settings through GetStorage: the storage comes first.
  m_pStorage = ComPtr<IServiceStorage>(storage);
  try {
    CreateCommandHandlers();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_pSendBuffer = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  m_pReceiveBuffer = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  m_pProtocol = ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2);
  // Both buffers start with a capacity of 4096 bytes.
  if (!m_pSendBuffer || !m_pReceiveBuffer || !m_pProtocol || FAILED(m_pSendBuffer->InitData(kBufferCapacity)) ||
      FAILED(m_pReceiveBuffer->InitData(kBufferCapacity)))
    return E_OUTOFMEMORY;
  // Set before the first add, so TearDown removes both registrations even when only the first add
  // succeeded.
  m_bEventsRegistered = true;
  HRESULT hr = storage->AddEventHandler(kServiceStorageEventDownloadPath, UpdateDownloadPathHandler, this);
  if (SUCCEEDED(hr)) hr = storage->AddEventHandler(kServiceStorageEventSharePathUpdate, UpdateSharePathHandler, this);
  return hr;
}

void CPCClientService::CreateCommandHandlers() { CreateServiceCommandHandlers(this, &m_handlers); }

HRESULT CPCClientService::Start() {
  std::lock_guard<std::mutex> lock(m_threadLock);
  if (m_bTornDown.load()) return E_UNEXPECTED;
  // A running or paused session is already started, so nothing is done.
  if (m_lState.load() != STATE_STOPPED) return S_OK;
  // A stopped session has no thread: Stop joined it.
  m_bStopRequested = false;
  // The stop event is cleared and the gate opened before the thread starts, so its first wait
  // neither ends at once nor blocks at the gate.
  m_hStopEvent.Reset();
  m_hRunGate.Set();
  m_lState = STATE_RUNNING;
  try {
    m_hThread = std::thread([this] { ServiceThread(); });
  } catch (const std::system_error&) {
    // A thread that could not be created leaves the session stopped, so Start can be tried again.
    m_lState = STATE_STOPPED;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CPCClientService::Pause() {
  std::lock_guard<std::mutex> lock(m_threadLock);
  if (m_lState.load() == STATE_RUNNING) {
    // The current cycle is not interrupted; the thread is held at the closed gate in WaitTimeOut
    // after its next wait.
    m_hRunGate.Reset();
    m_lState = STATE_PAUSED;
  }
  return S_OK;
}

HRESULT CPCClientService::Continue() {
  std::lock_guard<std::mutex> lock(m_threadLock);
  if (m_lState.load() == STATE_PAUSED) {
    m_hRunGate.Set();
    m_lState = STATE_RUNNING;
  }
  return S_OK;
}

BOOL CPCClientService::CanExecuteCustomCommand(DWORD) { return 0; }

void CPCClientService::ExecuteCustomCommand(DWORD) {}

HRESULT CPCClientService::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_lState = STATE_STOPPED;
    // The gate is opened so that a paused thread blocked on it wakes, sees STATE_STOPPED and
    // leaves the loop.
    m_hRunGate.Set();
    EndThread();
  }
  // Runs after the join, so no cycle can take the mutex again. It raises the logout event on every
  // Stop, even when already logged out.
  DispatchStoreAccountLogout();
  return S_OK;
}

HRESULT CPCClientService::Shutdown() {
  Stop();
  TearDown();
  return S_OK;
}

HRESULT CPCClientService::GetStorage(IServiceStorage** storage) {
  if (!storage) return E_INVALIDARG;
  *storage = nullptr;
  // The output is set to null first, so the caller sees null on every failure; on success the
  // caller owns one added reference.
  if (!m_pStorage) return E_UNEXPECTED;
  *storage = m_pStorage.Get();
  (*storage)->AddRef();
  return S_OK;
}

void CPCClientService::EndThread() {
  // With no thread there is nothing to end, and the stop flag is left as it is.
  if (!m_hThread.joinable()) return;
  m_bStopRequested = true;
  m_hStopEvent.Set();
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    // Taken under m_socketLock because the session thread publishes and clears m_socket under the
    // same lock. The socket is only shut down here; the thread closes it in Disconnect.
    platform::ShutdownSocket(m_socket);
  }
  for (const auto& handler : m_handlers) {
    // A transfer running on the session thread then fails soon, so the join below does not wait
    // for it to finish.
    if (auto* hooks = dynamic_cast<IServiceSessionHooks*>(handler.Get())) hooks->CancelTransfer();
  }
  // Both callers hold m_threadLock here, so Start cannot begin a new thread during the join.
  m_hThread.join();
}

void CPCClientService::TearDown() {
  // Only the first call goes on; a later one, such as the destructor after Shutdown, returns at
  // once.
  if (m_bTornDown.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_lState = STATE_STOPPED;
    m_hRunGate.Set();
    EndThread();
  }
  // Once removed, no listener runs a path handler, which walks the handler list.
  if (m_pStorage && m_bEventsRegistered) {
    m_pStorage->RemoveEventHandler(kServiceStorageEventDownloadPath, UpdateDownloadPathHandler);
    m_pStorage->RemoveEventHandler(kServiceStorageEventSharePathUpdate, UpdateSharePathHandler);
    m_bEventsRegistered = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutexLock);
    // The per-account mutex is released, just as a logout would release it.
    m_hRunningMutex.reset();
  }
  // Each handler holds a reference to the session: releasing them here breaks the cycle.
  std::vector<ComPtr<IServiceCommandHandler>> handlers;
  // Moved out first so that m_handlers is already empty while the handlers are being released.
  handlers.swap(m_handlers);
  handlers.clear();
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    platform::CloseSocket(std::exchange(m_socket, platform::INVALID_SOCKET));
  }
}

void CPCClientService::ServiceThread() {
  // A handler's HTTP transfer on this thread ends once the session is told to stop.
  const CNetworkHttpStopScope httpStop(&m_bStopRequested);
  for (;;) {
    const LONG state = m_lState.load();
    // A paused session stays in the loop and is held at the run gate inside WaitTimeOut instead.
    if ((state != STATE_RUNNING && state != STATE_PAUSED) || StopRequested()) break;
    DWORD wait = kErrorWait;
    try {
      RunCycle(&wait);
    } catch (...) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::ServiceThread exception\r\n");
      // An exception drops the connection and the loop waits kErrorWait, so the thread keeps
      // running.
      Disconnect();
      wait = kErrorWait;
    }
    WaitTimeOut(wait);
  }
}

void CPCClientService::RunCycle(DWORD* wait) {
  // The endpoint is read again on each cycle, so a change takes effect at the next connect.
  LoadSetting();
  if (!ConnectServer()) {
    *wait = kConnectFailWait;
    return;
  }
  if (!LoginServer()) {
    Disconnect();
    // A failed login still raises the logout event, so listeners see a logout after every failed
    // attempt.
    DispatchStoreAccountLogout();
    *wait = kLoginFailWait;
    return;
  }
  DispatchStoreAccountLogin();
  const ServeEnd end = ProvideService();
  Disconnect();
  DispatchStoreAccountLogout();
  *wait = end == ServeEnd::Normal ? kNormalEndWait : kErrorWait;
}

void CPCClientService::WaitTimeOut(DWORD milliseconds) {
  // A set stop event returns at once. Only a full timeout goes on to the gate, which blocks a
  // paused session until the gate opens or the stop event is set.
  if (m_hStopEvent.Wait(milliseconds) != platform::WAIT_TIMEOUT) return;
  platform::Waitable* objects[] = {&m_hStopEvent, &m_hRunGate};
  platform::WaitForAny(objects, 2, platform::INFINITE);
}

bool CPCClientService::LoadSetting() {
  // Cleared first, so without storage the host and port stay empty and ConnectServer fails, which
  // leads to kConnectFailWait.
  m_strHost.clear();
  m_strPort.clear();
  if (!m_pStorage) return true;
  const SYNC_ENDPOINTS endpoints = GetSyncEndpoints();
  m_strHost = platform::Utf8ToUtf16(endpoints.syncHost);
  m_strPort = platform::Utf8ToUtf16(std::to_string(endpoints.sessionPort));
  return true;
}

bool CPCClientService::ConnectServer() {
  if (m_strHost.empty() || m_strPort.empty()) return false;
  // Bounded on the tick count as the session's other waits are; a stop ends it too.
  const uint64_t deadline = platform::GetTickCount64() + kConnectTimeout;
  platform::UniqueSocket s(ConnectSocket(m_strPort.c_str(), m_strHost.c_str(), kConnectTimeout,
                                         [&] { return StopRequested() || platform::GetTickCount64() >= deadline; }));
  if (!s.Valid()) return false;
  {
    // Published for a stop to shut it down, unless the stop came first.
    std::lock_guard<std::mutex> lock(m_socketLock);
    // If EndThread ran between the connect and here, its ShutdownSocket found no socket. Checking
    // again under the lock keeps this socket from being published, and UniqueSocket closes it on
    // return.
    if (StopRequested()) return false;
    m_socket = s.Release();
  }
  // Bytes of an earlier connection mean nothing on this one.
  m_bConnectionLost = false;
  m_pReceiveBuffer->SetLength(0);
  m_pReceiveBuffer->Seek(0, STREAM_SEEK_BEGIN);
  return true;
}

void CPCClientService::Disconnect() {
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::Disconnect enter\r\n");
  platform::SOCKET s;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    // Swapped out under the lock and closed outside it, so EndThread never shuts down a socket
    // that is already closed.
    s = std::exchange(m_socket, platform::INVALID_SOCKET);
  }
  platform::CloseSocket(s);
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::Disconnect exit\r\n");
}

HRESULT CPCClientService::RaiseEvent(const WCHAR* name) { return RaiseStorageEvent(m_pStorage.Get(), name); }

HRESULT CPCClientService::DispatchStoreAccountLogin() {
  if (!m_pStorage) return E_UNEXPECTED;
  OutText name;
  HRESULT hr = m_pStorage->GetName(&name.pszText, &name.cchText);
  const std::u16string account = SUCCEEDED(hr) ? name.Str() : std::u16string();
  if (FAILED(hr)) return hr;
  // There is one named mutex per account name; for account "a" the name ends in "-Running-a". It
  // is held while the session is logged in.
  auto mutex =
      platform::NamedMutex::OpenOrCreate(platform::FormatMessage(u"Global\\ServiceStorageAccount-Running-%1", account));
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
              u"CPCClientService::DispatchStoreAccountLogin create = %x, account = %s\r\n", mutex ? 1 : 0, account);
  if (!mutex) return E_FAIL;
  {
    std::lock_guard<std::mutex> lock(m_mutexLock);
    // Replacing an earlier mutex releases that one.
    m_hRunningMutex = std::move(mutex);
  }
  RaiseEvent(kServiceStorageEventLogin);
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::DispatchStoreAccountLogin account = %s\r\n", account);
  return S_OK;
}

void CPCClientService::DispatchStoreAccountLogout() {
  std::unique_ptr<platform::NamedMutex> mutex;
  {
    std::lock_guard<std::mutex> lock(m_mutexLock);
    // Moved out under the lock and released outside it; the logout event is raised even when no
    // mutex was held.
    mutex = std::move(m_hRunningMutex);
  }
  mutex.reset();
  RaiseEvent(kServiceStorageEventLogout);
}

IServiceCommandHandler* CPCClientService::FindCommandHandler(const WCHAR* name) {
  return FindServiceCommandHandler(m_handlers, name);
}

HRESULT CPCClientService::UpdateDownloadPathHandler(void* context, IEvent* event) {
  // The callback acts only when the event name matches and returns 0 in every case.
  if (context && event && event->GetName() &&
      platform::WStrCmp(event->GetName(), kServiceStorageEventDownloadPath) == 0)
    static_cast<CPCClientService*>(context)->ReloadPathsOf(ServiceCommandType("SCFD"));
  return 0;
}

HRESULT CPCClientService::UpdateSharePathHandler(void* context, IEvent* event) {
  if (context && event && event->GetName() &&
      platform::WStrCmp(event->GetName(), kServiceStorageEventSharePathUpdate) == 0)
    static_cast<CPCClientService*>(context)->ReloadPathsOf(ServiceCommandType("SCDI"));
  return 0;
}

void CPCClientService::ReloadPathsOf(DWORD type) {
  // Handlers derived from the download handler have types of their own and are left alone.
  for (const auto& handler : m_handlers) {
    // The match is on the exact type, so only the handlers of the named type reload.
    if (handler->GetHandlerType() != type) continue;
    if (auto* hooks = dynamic_cast<IServiceSessionHooks*>(handler.Get())) hooks->ReloadPaths();
  }
}
