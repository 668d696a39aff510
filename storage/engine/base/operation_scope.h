// COperationScope: marks one operation of the storage engine on the calling thread.
//
// Scopes nest; the outermost one is the operation. Every operation gets a number never
// used before in the process, so a cache that remembers the number it was filled under
// can tell whether it still belongs to the running operation. Every public operation of
// an engine layer opens a scope, so one call from above (a record read, an append) is one
// operation however many layers it passes through.
//
// Write-back. A block storage on a database file holds the blocks written to it until the
// end of the lock scope that covers them: the release of the account or manager mutex
// (CLockScope), or, on a thread holding neither, the end of the outermost operation. It
// registers itself with the thread (CWriteBack::Defer) when it takes its first dirty
// block. When the scope ends the thread's writers commit: the layers above first (their
// held-back lengths and headers land in blocks), the block storages last, each as one
// transaction of its journal (block_storage.h). Before the engine calls out of itself
// (COperationBreak) they spill instead: what is held back reaches the file, and the
// transaction stays open until the scope ends. A flush inside a scope makes the scope's
// commit durable; inside a file-wide section nothing is held back.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/types.h"

class COperationScope {
 public:
  COperationScope();
  ~COperationScope();
  COperationScope(const COperationScope&) = delete;
  COperationScope& operator=(const COperationScope&) = delete;

  // The number of the operation running on this thread; 0 outside every scope.
  static uint64_t Current();
};

// COperationBreak: hands control to code outside the engine (an enumeration callback)
// in the middle of an operation. That code may change the file through other objects,
// so what is held back is written first, while it runs no operation is open, and
// afterwards the operation goes on under a new number: nothing cached per operation
// before the break is trusted after it.
class COperationBreak {
 public:
  COperationBreak();
  ~COperationBreak();
  COperationBreak(const COperationBreak&) = delete;
  COperationBreak& operator=(const COperationBreak&) = delete;

 private:
  DWORD m_depth;
};

// Something that holds writes back until its thread's lock scope ends.
struct IDeferredWrites {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Writes what is held back; failures are kept for the next attempt. CWriteBack::Committing
  // tells whether the scope ends or only spills.
  virtual HRESULT WriteBack() = 0;
  // Whether this writer commits after every other writer of the thread has written back.
  virtual bool CommitsLast() const { return false; }

 protected:
  ~IDeferredWrites() = default;
};

class CWriteBack {
 public:
  // Remembers `writes` (one reference) until the calling thread's scope ends.
  static void Defer(IDeferredWrites* writes);
  // Commits and forgets everything deferred on the calling thread; durable when a flush
  // asked for it since the last commit. The first failure, when a writer's commit did not
  // reach the file.
  static HRESULT Run();
  // Writes everything deferred on the calling thread to the file without committing.
  static void Spill();
  // Inside WriteBack: whether the scope ends (commit) or only spills.
  static bool Committing();
  // The next commit of the calling thread reaches the disk before it returns.
  static void MarkDurable();
  static bool Durable();
  // Whether the calling thread holds writes back now (inside a lock scope or operation,
  // and not inside a file-wide section).
  static bool Holding();
  // Whether the calling thread holds an account or manager mutex.
  static bool InLockScope();
  // Around a file-wide section of the calling thread (block_storage.h).
  static void EnterFileWide();
  static void LeaveFileWide();
};

// The hold of an account or manager mutex on the calling thread: Enter after the mutex
// is taken, Leave before it is released (Leave writes back, whatever the unlock flags,
// and returns the first failure of the commit).
//
// Guard: the name of the named mutex held (empty: none given). A transaction begun in the
// hold commits at the latest when it ends, so the hold's mutex is held from the
// transaction's first write to its commit; its journal names it (write_journal.h), and
// whether its writer lives is told by that mutex.
class CLockScope {
 public:
  static void Enter(std::u16string_view guard = {});
  static HRESULT Leave();
  // The guard of the calling thread's innermost hold; empty outside every hold, or where
  // that hold named none.
  static std::u16string_view Guard();
  // Whether a hold of the calling thread names `guard`.
  static bool Holds(std::u16string_view guard);
  // How many holds the calling thread has entered so far, when the hold it is in is its
  // only one; 0 inside a nested hold. Equal at a hold's Enter and its Leave: no other hold
  // came between on the thread.
  static uint64_t OutermostEntry();
};
