// CServiceStorage's lock scopes: the account mutex as Lock, Unlock and the event handlers
// take it, the reload under it, and whether what this opener read is still the file's.
#include "storage/service/service_storage.h"

#include "common/interfaces/storage_results.h"
#include "common/settings/smart_store_support.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"
#include "platform/sync/wait.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/service/storage_mutex.h"

namespace {

using platform::ComPtr;

constexpr DWORD kTraceMask = TRACE_LOGFILE;

// How often a handler waiting for the account mutex looks whether the storage is closing.
constexpr DWORD kHandlerLockPollMs = 50;

}  // namespace

HRESULT CServiceStorage::Lock(StorageLockMode mode) {
  if (!m_hMutex) return E_UNEXPECTED;
  if (!TakeMutex()) return E_FAIL;
  const HRESULT hr = LockTaken(mode);
  // A failed Lock holds nothing: nobody is left to unlock what it took.
  if (FAILED(hr)) (void)ReleaseMutex();
  return hr;
}

// Whether the take held the mutex is more than the analysis follows.
HRESULT CServiceStorage::LockAtOnce() NO_THREAD_SAFETY_ANALYSIS {
  if (!m_hMutex) return E_UNEXPECTED;
  const DWORD wait = WaitMutex(0);
  if (wait == platform::WAIT_TIMEOUT) return E_STORAGE_HELD;
  if (!MutexTaken(wait)) return E_FAIL;
  EnterScope(true);
  const HRESULT hr = LockTaken(StorageLockMode::kRead);
  if (FAILED(hr)) (void)ReleaseMutex();
  return hr;
}

HRESULT CServiceStorage::LockTaken(StorageLockMode mode) {
  ComPtr<IBlockCache> cache;
  {
    platform::AutoLock lock(m_cs);
    cache = m_pCache;
  }
  if (cache && !cache->StandsAtItsName()) return E_DATABASE_MOVED;
  // After a scope of this opener was undone its copies are ahead of the file: read again.
  const bool undone = m_bUndone.exchange(false);
  {
    platform::AutoLock lock(m_cs);
    const bool current = !undone && ViewCurrentLocked();
    // Without a reload, a view older than the file stays old: this scope's commit must
    // not make it look current.
    if (!current) m_qwReadToken = 0;
    if (!LockReloads(mode) && !undone) return S_OK;
    // Nobody wrote the file since this opener read or committed it: a reload would read
    // what it holds. A change of the document in memory, saved or not, is read again: a
    // change not saved is dropped, and what is built from the document is built anew.
    if (current && !m_pSetting->IsChanged() && m_pSetting->Revision() == m_qwBuiltRevision) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::LockTaken nothing changed\r\n");
      return S_OK;
    }
  }
  const HRESULT hr = Reload();
  if (FAILED(hr) && undone) m_bUndone = true;
  return hr;
}

HRESULT CServiceStorage::Unlock(StorageLockMode mode) {
  if (!m_hMutex) {
    NoMutexHeld();
    return E_UNEXPECTED;
  }
  HRESULT hr = S_OK;
  // The durable mark's way: under the lock, Flush only marks the calling thread's scope
  // durable (CWriteBack::MarkDurable, in CBlockStorage::Flush) and defers the blocks; the
  // scope's batch is appended and the log synced once, when CLockScope::Leave commits it.
  if (LockFlushes(mode)) hr = Flush();
  if (FAILED(hr)) {
    platform::AutoLock lock(m_cs);
    m_qwReadToken = 0;
  }
  const HRESULT committed = ReleaseMutex();
  if (FAILED(committed)) m_bUndone = true;
  return FAILED(hr) ? hr : committed;
}

HRESULT CServiceStorage::ReleaseMutex() {
  // Another hold entered on this thread inside this one (the mutex is the thread's again,
  // so another opener of the account may have written under it), or this one nests in
  // another whose writes this commit carries: the commit may carry what this opener never read.
  const bool alone = m_qwScopeEntry != 0 && CLockScope::OutermostEntry() == m_qwScopeEntry;
  m_qwScopeEntry = 0;
  const HRESULT hr = CLockScope::Leave();  // what the lock covered reaches the file before others may read it
  {
    // Still under the mutex, so no other writer of the account came between: after its
    // own commit this opener's view is what the file holds, when it was before the scope.
    platform::AutoLock lock(m_cs);
    m_qwReadToken = SUCCEEDED(hr) && alone && m_qwReadToken != 0 ? ChangeToken() : 0;
  }
  m_hMutex->Unlock();
  return hr;
}

UINT64 CServiceStorage::ChangeToken() { return m_pCache ? m_pCache->GetChangeToken() : 0; }

void CServiceStorage::NoteReadLocked() { m_qwReadToken = ChangeToken(); }

bool CServiceStorage::ViewCurrentLocked() {
  if (m_qwReadToken == 0 || !m_pSetting || !m_pAuthorization) return false;
  return ChangeToken() == m_qwReadToken;
}

HRESULT CServiceStorage::Reload() {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::Reload enter\r\n");
  // The manager's reload holds only the manager mutex: the documents are read under this
  // account's own, taken again when the caller holds it already.
  HRESULT hr;
  if (m_hMutex && TakeStorageMutex(*m_hMutex, m_pFileStorage.Get(), platform::INFINITE, m_name)) {
    const CMutexHold hold(*m_hMutex);
    platform::AutoLock lock(m_cs);
    hr = ReloadSteps();
    if (SUCCEEDED(hr)) NoteReadLocked();
  } else {
    platform::AutoLock lock(m_cs);
    hr = ReloadSteps();  // read without the mutex: maybe half a commit, never taken for current
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::Reload exit\r\n");
  return hr;
}

HRESULT CServiceStorage::ReloadSteps() {
  m_qwReadToken = 0;
  m_kinds.clear();
  // A password changed elsewhere takes effect here too: the authorization is rebuilt.
  m_pAuthorization = nullptr;
  m_pSetting = nullptr;
  return smart_store::Guard([&] {
    m_cs.AssertHeld();
    return ReadDocuments();
  });
}

DWORD CServiceStorage::WaitMutex(DWORD timeoutMs) {
  return WaitStorageMutex(*m_hMutex, m_pFileStorage.Get(), timeoutMs, m_name);
}

bool CServiceStorage::TakeMutex() {
  if (!m_hMutex || !TakeStorageMutex(*m_hMutex, m_pFileStorage.Get(), platform::INFINITE, m_name)) return false;
  EnterScope(true);
  return true;
}

void CServiceStorage::EnterScope(bool own) {
  CLockScope::Enter(AccountMutexName(m_name));
  m_qwScopeEntry = own ? CLockScope::OutermostEntry() : 0;
}

// Whether a poll's wait took the mutex is more than the analysis follows.
bool CServiceStorage::TakeMutexForHandler() NO_THREAD_SAFETY_ANALYSIS {
  if (!m_hMutex) return false;
  for (;;) {
    const DWORD wait = WaitMutex(kHandlerLockPollMs);
    if (wait == platform::WAIT_TIMEOUT) {
      if (m_bClosing) return false;
      continue;
    }
    if (wait == platform::WAIT_FAILED) return false;
    if (!m_bClosing) {
      EnterScope(false);
      return true;
    }
    m_hMutex->Unlock();
    return false;
  }
}

HRESULT CServiceStorage::StorageEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CServiceStorage*>(context);
  const WCHAR* name = event ? event->GetName() : nullptr;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"StorageEventHandler enter event(%s)\r\n", name);
  bool locked = false;
  try {
    if (name && platform::WStrICmp(name, kServiceStorageManagerEventStorageUpdate) == 0 &&
        event->GetSource() != static_cast<IEventDispatcher*>(&self->m_dispatcher)) {
      locked = self->TakeMutexForHandler();
      if (locked) {
        self->Reload();
        locked = false;
        self->Unlock(StorageLockMode::kWrite);
      }
    }
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"StorageEventHandler exception\r\n");
    if (locked) self->ReleaseMutex();
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"StorageEventHandler exit\r\n");
  return S_OK;
}

HRESULT CServiceStorage::KindHandler(void* context, IEvent*) {
  auto* self = static_cast<CServiceStorage*>(context);
  // As Lock(kReload) and Unlock(kReload): the reload re-reads the document and opens every kind
  // directory and database list again, so the next GetDataBase hands out a newly opened
  // database. Failures end the handler; the mutex is always released.
  if (!self->TakeMutexForHandler()) return S_OK;
  try {
    self->Reload();
  } catch (...) {
  }
  self->ReleaseMutex();
  return S_OK;
}
