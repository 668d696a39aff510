// The one way to hold a storage's lock (an account's or the manager's) for a scope: readers
// with StorageLockMode::kRead, writers with kWrite (reload on lock, write the file on
// unlock). A Lock that failed holds nothing and is never unlocked; a held lock is released
// with the mode it was taken with, at the end of the scope or earlier by Unlock(), which
// tells whether the scope's changes reached the file. A lock is never held across a prompt.
// In the main program, take the views' lock first.
//
// Which to take: CStorageLockGuard for the lock alone (databases, the manager's storages);
// WithAccountSetting below for the account's setting document read or written under the
// lock, in the service and wherever the document's texts are not kept; a program's
// settings pages take settings::LockedSetting (account/account_settings.h), the same lock
// with the document through the one adaptor (AccountSetting, account/account_storage_access.h)
// that keeps its texts in the program's own arrays.
#pragma once

#include "common/interfaces/service_storage_interface.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "platform/base/unknown.h"

// How a guard takes and releases the lock of a T: the storages' Lock and Unlock, or the
// LockStorage and UnlockStorage of a program's document that holds one.
template <class T>
struct StorageLockCalls {
  static HRESULT Lock(T* target, StorageLockMode mode) {
    if constexpr (requires { target->Lock(mode); }) {
      return target->Lock(mode);
    } else {
      return target->LockStorage(mode);
    }
  }
  static HRESULT Unlock(T* target, StorageLockMode mode) {
    if constexpr (requires { target->Unlock(mode); }) {
      return target->Unlock(mode);
    } else {
      return target->UnlockStorage(mode);
    }
  }
};

template <class T>
class CStorageLockGuard {
 public:
  // Locks `target` (may be null: then nothing is locked and Result() is E_FAIL).
  CStorageLockGuard(T* target, StorageLockMode mode) : m_pTarget(target), m_mode(mode) {
    m_hr = m_pTarget ? StorageLockCalls<T>::Lock(m_pTarget, mode) : E_FAIL;
    m_bHeld = SUCCEEDED(m_hr);
  }
  ~CStorageLockGuard() { Unlock(); }
  CStorageLockGuard(const CStorageLockGuard&) = delete;
  CStorageLockGuard& operator=(const CStorageLockGuard&) = delete;

  // What Lock returned.
  HRESULT Result() const { return m_hr; }
  bool Locked() const { return m_bHeld; }

  // Releases the lock now: what Unlock returned, S_OK when nothing is held.
  HRESULT Unlock() {
    if (!m_bHeld) return S_OK;
    m_bHeld = false;
    return StorageLockCalls<T>::Unlock(m_pTarget, m_mode);
  }

 private:
  T* m_pTarget;
  StorageLockMode m_mode;
  HRESULT m_hr;
  bool m_bHeld;
};

// Runs use(ISmartStore*) on an account's setting document under the account's lock taken
// with `mode`; the document is taken after the lock (a reload may replace it). What Lock
// returned when it failed; E_FAIL without a setting document; else what `use` returned,
// unless `use` succeeded, the mode writes the file on unlock and that write failed: then
// what Unlock returned.
template <class Use>
HRESULT WithAccountSetting(IServiceStorage* storage, StorageLockMode mode, Use&& use) {
  CStorageLockGuard lock(storage, mode);
  if (!lock.Locked()) return lock.Result();
  platform::ComPtr<ISmartStore> setting;
  if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) || !setting) return E_FAIL;
  const HRESULT hr = use(setting.Get());
  const HRESULT unlocked = lock.Unlock();
  if (FAILED(hr) || !LockFlushes(mode)) return hr;
  return FAILED(unlocked) ? unlocked : hr;
}
