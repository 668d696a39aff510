// The named mutexes of the manager and the accounts: how they are waited for, and held
// for reads outside a lock scope.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/kobj/named_mutex.h"
#include "storage/engine/streams/file_storage.h"

// The name of the mutex of `account`.
std::u16string AccountMutexName(std::u16string_view account);

// Waits up to timeoutMs for `mutex`; root's service and commands wait without a time limit
// only up to platform::kRootWaitBound and no longer once a stop is asked
// for, then give up with WAIT_TIMEOUT and a line naming the holder (a member of the product
// group may hold any of these mutexes for as long as it likes). A mutex whose holder died holding it is taken all the
// same, once what that holder left half written in `storage` is rolled back (null: nothing
// is open yet, and the opening rolls back itself). `account` names the account whose
// mutex it is in the trace, empty for the manager's. The wait's result.
DWORD WaitStorageMutex(platform::NamedMutex& mutex, IFileStorage* storage, DWORD timeoutMs,
                       std::u16string_view account);

// Whether a wait's result holds the mutex.
bool MutexTaken(DWORD wait);

// A mutex held until the end of the scope. Reads under it see no other process's commit
// half written; unlike Unlock, its release ends no lock scope, so it commits none of the
// thread's held-back writes.
class CMutexHold {
 public:
  // `taken`: the mutex just taken by its owner, or null when the wait failed.
  explicit CMutexHold(platform::NamedMutex* taken) : m_taken(taken) {}
  ~CMutexHold() {
    if (m_taken) m_taken->Unlock();
  }
  CMutexHold(const CMutexHold&) = delete;
  CMutexHold& operator=(const CMutexHold&) = delete;

  bool Held() const { return m_taken != nullptr; }

 private:
  platform::NamedMutex* m_taken;
};

// Waits for `mutex` as WaitStorageMutex does, without a time limit (root: its bound), and holds it; holds
// nothing when `mutex` is null or the wait failed.
CMutexHold HoldStorageMutex(platform::NamedMutex* mutex, IFileStorage* storage, std::u16string_view account);
