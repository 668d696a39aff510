// The one way to hold a storage's lock (an account's or the manager's) for a scope: readers
// with StorageLockMode::kRead, writers with kWrite (reload on lock, write the file on
// unlock). A Lock that failed holds nothing and is never unlocked. A writer's scope ends in
// Commit(), whose result tells whether the scope's changes reached the file and must be
// taken; a scope left without it (an early return, an exception) releases the lock without
// the flush and claims nothing: the setting document's unsaved changes are dropped by the
// next reload, and the scope is neither made durable nor told as stored. A lock is never
// held across a prompt. In the main program, take the views' lock first.
//
// Which to take: the guard alone where the scope touches no setting (databases, the
// manager's storages, access codes); the guard's Setting() where it reads or writes the
// account's setting document, which it takes after the lock: the document itself in the
// service and at the account's creation, Setting<CLocalSmartStore>() in the programs, which
// keep its texts in their own arrays. WithAccountSetting is that scope for one piece of work
// answering with an HRESULT, the file's write included. AccountSetting, the adaptor alone,
// serves a program's document whose caller already holds the lock.
#pragma once

#include <concepts>
#include <new>

#include "common/interfaces/service_storage_interface.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "common/settings/local_smart_store.h"
#include "platform/base/unknown.h"

// A forwarding store over an account's setting document, which hands its texts out in arrays
// of the module that links it; null for a null storage or one without a setting document.
inline platform::ComPtr<CLocalSmartStore> AccountSetting(IServiceStorage* storage) {
  platform::ComPtr<ISmartStore> document;
  if (!storage || !storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, document.Put(), 0) || !document)
    return nullptr;
  auto local = platform::ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
  if (!local || FAILED(local->Attach(document.Get()))) return nullptr;
  return local;
}

// What a guard's Setting() hands out when the lock is not held: nothing, or the document all
// the same, unlocked, to a scope that goes on without the lock. What is written through an
// unlocked document is not kept apart from other writers of the account (a save writes the
// whole document back over theirs): each caller says at its writes why that is acceptable.
enum class FailedLock { kNoSetting, kUnlockedDocument };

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

// The mode a scope taken with `mode` is released with when it is not committed: the same
// without the flush (a reader's 1 for the flush alone).
constexpr StorageLockMode ReleaseMode(StorageLockMode mode) {
  const DWORD rest = static_cast<DWORD>(mode) & ~static_cast<DWORD>(StorageLockMode::kFlush);
  return rest ? static_cast<StorageLockMode>(rest) : StorageLockMode::kRead;
}

template <class T>
class CStorageLockGuard {
 public:
  // Locks `target` (may be null: then nothing is locked and Result() is E_FAIL).
  CStorageLockGuard(T* target, StorageLockMode mode) : m_pTarget(target), m_mode(mode) {
    m_hr = m_pTarget ? StorageLockCalls<T>::Lock(m_pTarget, mode) : E_FAIL;
    m_bHeld = SUCCEEDED(m_hr);
  }
  ~CStorageLockGuard() { Release(); }
  CStorageLockGuard(const CStorageLockGuard&) = delete;
  CStorageLockGuard& operator=(const CStorageLockGuard&) = delete;

  // What Lock returned.
  HRESULT Result() const { return m_hr; }
  bool Locked() const { return m_bHeld; }

  // Ends the scope now, with the mode the lock was taken with (a writer's flush included):
  // what Unlock returned, a failure when the scope's changes did not reach the file; S_OK
  // when nothing is held.
  [[nodiscard]] HRESULT Commit() {
    if (!m_bHeld) return S_OK;
    m_bHeld = false;
    return StorageLockCalls<T>::Unlock(m_pTarget, m_mode);
  }
  // Ends the scope now without the flush: nothing of it is claimed as stored.
  void Release() {
    if (!m_bHeld) return;
    m_bHeld = false;
    (void)StorageLockCalls<T>::Unlock(m_pTarget, ReleaseMode(m_mode));
  }
  // What `hr`, the result of the scope's work, becomes once the scope is committed: the
  // work's failure first, else the commit's.
  [[nodiscard]] HRESULT CommitAfter(HRESULT hr) {
    const HRESULT committed = Commit();
    return FAILED(hr) || SUCCEEDED(committed) ? hr : committed;
  }

  // The locked account's setting document, taken now: after the lock, as a reload on lock
  // may replace it. Store is ISmartStore for the document itself or CLocalSmartStore for
  // the adaptor. Null without one, and without the lock unless `failed` asks for the
  // unlocked document.
  template <class Store = ISmartStore>
    requires std::same_as<T, IServiceStorage>
  platform::ComPtr<Store> Setting(FailedLock failed = FailedLock::kNoSetting) const {
    if (!m_bHeld && failed == FailedLock::kNoSetting) return nullptr;
    if constexpr (std::same_as<Store, CLocalSmartStore>) {
      return AccountSetting(m_pTarget);
    } else {
      static_assert(std::same_as<Store, ISmartStore>, "the document or its adaptor");
      platform::ComPtr<ISmartStore> setting;
      if (!m_pTarget || !m_pTarget->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) return nullptr;
      return setting;
    }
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
  const platform::ComPtr<ISmartStore> setting = lock.Setting();
  if (!setting) return E_FAIL;
  const HRESULT hr = use(setting.Get());
  const HRESULT unlocked = lock.Commit();
  if (FAILED(hr) || !LockFlushes(mode)) return hr;
  return FAILED(unlocked) ? unlocked : hr;
}
