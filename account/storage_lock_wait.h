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

#include "common/interfaces/service_storage_interface.h"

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
