// The named mutexes of the manager and the accounts: how they are waited for, and held
// for reads outside a lock scope.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/thread_annotations.h"
#include "storage/engine/streams/file_storage.h"

// To the analysis, a critical section under which no storage mutex is waited for: a storage
// manager's m_cs is held with it (CManagerSection), and every wait for a storage mutex, and
// every account call that waits for one, excludes it. Only annotations name it.
struct CAPABILITY("role") CManagerSectionRole {
  static CManagerSectionRole managerSection;
};

// The name of the mutex of `account`.
std::u16string AccountMutexName(std::u16string_view account);

// The named mutex of the manager or of an account, as one storage object opened it.
// Whoever takes it rolls back what dead writers left under it before reading or writing:
// at a take that finds it abandoned, and at the first take after this open whatever that
// take finds, since a mutex whose file nobody held is made afresh and so shows nothing of
// a writer that died holding it (before this process used the account, or after it let
// the account go). Later deaths are seen by later takes as abandonments, as long as this
// object keeps the file open.
class CAPABILITY("mutex") CStorageMutex {
 public:
  // Opens the mutex, or creates it; null with the last error on failure. At once: never
  // waits for the guard of the mutex's file (ERROR_TIMEOUT while another process holds it).
  static std::unique_ptr<CStorageMutex> Open(std::u16string_view name, bool atOnce = false);
  CStorageMutex(const CStorageMutex&) = delete;
  CStorageMutex& operator=(const CStorageMutex&) = delete;

  platform::NamedMutex& Named() { return *m_mutex; }
  // The name it was opened by: the guard its holders' journals name.
  const std::u16string& Name() const { return m_name; }
  bool Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { return m_mutex->Unlock(); }
  // Whether a take must roll dead writers back first: read and written by the holder alone.
  bool RollbackOwed() const { return !m_rolledBack; }
  void RolledBack() { m_rolledBack = true; }

 private:
  CStorageMutex(std::unique_ptr<platform::NamedMutex> mutex, std::u16string name)
      : m_mutex(std::move(mutex)), m_name(std::move(name)) {}
  std::unique_ptr<platform::NamedMutex> m_mutex;
  std::u16string m_name;
  bool m_rolledBack = false;
};

// Waits up to timeoutMs for `mutex`; root's service and commands wait without a time limit
// only up to platform::kRootWaitBound and no longer once a stop is asked
// for, then give up with WAIT_TIMEOUT and a line naming the holder (a member of the product
// group may hold any of these mutexes for as long as it likes). Once taken, what dead
// writers left half written in `storage` is rolled back when the take owes it
// (CStorageMutex); null `storage`: nothing is open yet, and the opening rolls back itself.
// A rollback that cannot be done lets the mutex go again: WAIT_FAILED.
// `account` names the account whose mutex it is in the trace, empty for the manager's.
// The wait's result.
DWORD WaitStorageMutex(CStorageMutex& mutex, IFileStorage* storage, DWORD timeoutMs, std::u16string_view account)
    EXCLUDES(CManagerSectionRole::managerSection);

// Whether a wait's result holds the mutex.
bool MutexTaken(DWORD wait);

// Waits as WaitStorageMutex does; whether the wait took the mutex, as the analysis reads it
// (a CMutexHold then holds it for a scope).
inline bool TakeStorageMutex(CStorageMutex& mutex, IFileStorage* storage, DWORD timeoutMs, std::u16string_view account)
    TRY_ACQUIRE(true, mutex) EXCLUDES(CManagerSectionRole::managerSection) NO_THREAD_SAFETY_ANALYSIS {
  return MutexTaken(WaitStorageMutex(mutex, storage, timeoutMs, account));
}

// A mutex a take holds (TakeStorageMutex), held until the end of the scope: the take says
// whether the wait took it, and the analysis lets only a take that did make a hold. Reads
// under it see no other process's commit half written; unlike Unlock, its release ends no
// lock scope, so it commits none of the thread's held-back writes.
class SCOPED_CAPABILITY CMutexHold {
 public:
  explicit CMutexHold(CStorageMutex& taken) REQUIRES(taken) : m_taken(taken) {}
  ~CMutexHold() RELEASE();
  CMutexHold(const CMutexHold&) = delete;
  CMutexHold& operator=(const CMutexHold&) = delete;

 private:
  CStorageMutex& m_taken;
};
