#include "account/storage_lock_wait.h"

#include "account/account_storage_access.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/storage_object_names.h"
#include "platform/kobj/named_mutex.h"

namespace {

// Whether another holder has the account's mutex now; false when the name cannot be read.
bool AccountBusy(IServiceStorage* storage) {
  OutText name;
  if (FAILED(storage->GetName(&name.pszText, &name.cchText)) || !name.pszText) return false;
  return platform::NamedMutex::Busy(AccountMutexObjectName(name.Str()));
}

}  // namespace

HRESULT CStorageLockWait::Lock(IServiceStorage* storage, StorageLockMode mode) {
  if (!storage) return E_FAIL;
  const bool waits = m_pSink && !HeldByThisThread() && AccountBusy(storage);
  if (waits) m_pSink->StorageWaitBegins();
  const HRESULT hr = storage->Lock(mode);
  if (waits) m_pSink->StorageWaitEnds();
  if (SUCCEEDED(hr)) NoteTaken();
  return hr;
}

platform::ComPtr<IServiceStorage> CStorageLockWait::AccountStorage(IServiceStorageManager* manager,
                                                                  const std::u16string& account) {
  const bool waits =
      m_pSink && manager && !HeldByThisThread() && platform::NamedMutex::Busy(AccountMutexObjectName(account));
  if (waits) m_pSink->StorageWaitBegins();
  platform::ComPtr<IServiceStorage> storage = ::AccountStorage(manager, account);
  if (waits) m_pSink->StorageWaitEnds();
  return storage;
}

HRESULT CStorageLockWait::Unlock(IServiceStorage* storage, StorageLockMode mode) {
  if (!storage) return E_FAIL;
  // Noted before the release: once the mutex is free another thread may take it.
  NoteReleased();
  return storage->Unlock(mode);
}

bool CStorageLockWait::HeldByThisThread() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_cHolds > 0 && m_holder == std::this_thread::get_id();
}

void CStorageLockWait::NoteTaken() {
  std::lock_guard<std::mutex> guard(m_lock);
  // A count left by another thread was released past this object: the mutex is this thread's now.
  if (m_cHolds > 0 && m_holder == std::this_thread::get_id()) {
    ++m_cHolds;
    return;
  }
  m_holder = std::this_thread::get_id();
  m_cHolds = 1;
}

void CStorageLockWait::NoteReleased() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_cHolds > 0 && m_holder == std::this_thread::get_id() && --m_cHolds == 0) m_holder = {};
}
