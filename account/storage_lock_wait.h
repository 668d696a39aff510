// CStorageLockWait: a program's take of an account's lock that lets the user see a wait.
// When another holder has the account's mutex as the take begins, the sink is told before
// the wait and again after it, whatever the wait's result; a lock that comes at once tells
// nothing. The take itself is the storage's Lock, with its result and its wait unchanged.
//
// Who holds the mutex is read from its file's locks (NamedMutex::Busy), which takes nothing
// and waits for nothing, so no abandonment is seen and lost. That look cannot tell the
// calling thread's own hold from another's: a take nested in a hold taken through this
// object is known as such and tells nothing.
#pragma once

#include <mutex>
#include <thread>

#include <string>

#include "common/interfaces/service_storage_interface.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "common/interfaces/storage_lock.h"

// What a program shows while its lock of an account waits for another holder. Both calls
// come on the waiting thread, which may be any thread; each Begins is followed by one Ends.
struct IStorageWaitSink {
  virtual void StorageWaitBegins() = 0;
  virtual void StorageWaitEnds() = 0;

 protected:
  ~IStorageWaitSink() = default;
};

class CStorageLockWait {
 public:
  // `sink` (may be null) outlives this object.
  explicit CStorageLockWait(IStorageWaitSink* sink) : m_pSink(sink) {}
  CStorageLockWait(const CStorageLockWait&) = delete;
  CStorageLockWait& operator=(const CStorageLockWait&) = delete;

  // `storage`'s Lock and Unlock with the mode given; E_FAIL for a null storage.
  HRESULT Lock(IServiceStorage* storage, StorageLockMode mode);
  HRESULT Unlock(IServiceStorage* storage, StorageLockMode mode);
  // The manager's storage of `account` (null when it has none): a storage not loaded yet
  // takes the account's lock while it loads, so a wait for another holder is told as a
  // Lock's is.
  platform::ComPtr<IServiceStorage> AccountStorage(IServiceStorageManager* manager, const std::u16string& account);

 private:
  bool HeldByThisThread();
  void NoteTaken();
  void NoteReleased();

  IStorageWaitSink* m_pSink;
  // The thread that holds the lock through this object, and how many times.
  std::mutex m_lock;
  std::thread::id m_holder;
  unsigned m_cHolds = 0;
};

// CStorageLockGuard over an account taken through a CStorageLockWait: the lock for a scope,
// and the account's setting document after it. With a null `wait` the storage's own Lock.
class CWaitedLockGuard {
 public:
  CWaitedLockGuard(CStorageLockWait* wait, IServiceStorage* storage, StorageLockMode mode)
      : m_target{wait, storage}, m_lock(storage ? &m_target : nullptr, mode) {}
  CWaitedLockGuard(const CWaitedLockGuard&) = delete;
  CWaitedLockGuard& operator=(const CWaitedLockGuard&) = delete;

  HRESULT Result() const { return m_lock.Result(); }
  bool Locked() const { return m_lock.Locked(); }
  [[nodiscard]] HRESULT Commit() { return m_lock.Commit(); }
  [[nodiscard]] HRESULT CommitAfter(HRESULT hr) { return m_lock.CommitAfter(hr); }
  // The setting document as the programs take it; without the lock null, unless `failed`
  // asks for the unlocked document (FailedLock says what that costs).
  platform::ComPtr<CLocalSmartStore> Setting(FailedLock failed = FailedLock::kNoSetting) const {
    if (!m_lock.Locked() && failed == FailedLock::kNoSetting) return nullptr;
    return AccountSetting(m_target.storage);
  }

 private:
  struct Target {
    CStorageLockWait* wait;
    IServiceStorage* storage;
    HRESULT LockStorage(StorageLockMode mode) { return wait ? wait->Lock(storage, mode) : storage->Lock(mode); }
    HRESULT UnlockStorage(StorageLockMode mode) {
      return wait ? wait->Unlock(storage, mode) : storage->Unlock(mode);
    }
  };
  Target m_target;
  CStorageLockGuard<Target> m_lock;  // after the target it calls
};
