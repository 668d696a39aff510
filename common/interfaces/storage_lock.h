// The one way to hold a storage's lock (an account's or the manager's) for a scope: readers
// with STORAGE_LOCK_READ, writers with STORAGE_LOCK_WRITE (reload on lock, write the file on
// unlock). A Lock that failed holds nothing and is never unlocked; a held lock is released
// with the flags it was taken with, at the end of the scope or earlier by Unlock(), which
// tells whether the scope's changes reached the file. A lock is never held across a prompt.
// In the main program, take the views' lock first.
#pragma once

#include "common/interfaces/service_storage_interface.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "platform/base/unknown.h"

enum : DWORD {
  STORAGE_LOCK_READ = 1,
  STORAGE_LOCK_WRITE = SERVICE_STORAGE_LOCK_FLUSH | SERVICE_STORAGE_LOCK_RELOAD,
};

// How a guard takes and releases the lock of a T: the storages' Lock and Unlock, or the
// LockStorage and UnlockStorage of a program's document that holds one.
template <class T>
struct StorageLockCalls {
  static HRESULT Lock(T* target, DWORD flags) {
    if constexpr (requires { target->Lock(flags); }) {
      return target->Lock(flags);
    } else {
      return target->LockStorage(flags);
    }
  }
  static HRESULT Unlock(T* target, DWORD flags) {
    if constexpr (requires { target->Unlock(flags); }) {
      return target->Unlock(flags);
    } else {
      return target->UnlockStorage(flags);
    }
  }
};

template <class T>
class CStorageLockGuard {
 public:
  // Locks `target` (may be null: then nothing is locked and Result() is E_FAIL).
  CStorageLockGuard(T* target, DWORD flags) : m_pTarget(target), m_dwFlags(flags) {
    m_hr = m_pTarget ? StorageLockCalls<T>::Lock(m_pTarget, flags) : E_FAIL;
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
    return StorageLockCalls<T>::Unlock(m_pTarget, m_dwFlags);
  }

 private:
  T* m_pTarget;
  DWORD m_dwFlags;
  HRESULT m_hr;
  bool m_bHeld;
};

// Runs use(ISmartStore*) on an account's setting document under the account's lock taken
// with `flags`; the document is taken after the lock (a reload may replace it). What Lock
// returned when it failed; E_FAIL without a setting document; else what `use` returned,
// unless `use` succeeded, the flags write the file on unlock and that write failed: then
// what Unlock returned.
template <class Use>
HRESULT WithAccountSetting(IServiceStorage* storage, DWORD flags, Use&& use) {
  CStorageLockGuard lock(storage, flags);
  if (!lock.Locked()) return lock.Result();
  platform::ComPtr<ISmartStore> setting;
  if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) || !setting) return E_FAIL;
  const HRESULT hr = use(setting.Get());
  const HRESULT unlocked = lock.Unlock();
  if (FAILED(hr) || !(flags & SERVICE_STORAGE_LOCK_FLUSH)) return hr;
  return FAILED(unlocked) ? unlocked : hr;
}
