// A mutex that every process of the machine can open by name. It is owned by a thread,
// re-entrant on that thread, and waited for without a time limit. When its owner dies
// (thread exit or a killed process), the next locker acquires it as abandoned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/fs/byte_lock.h"
#include "platform/kobj/kernel_object.h"

namespace platform {

class NamedMutex {
 public:
  // Opens the mutex, or creates it (not owned) when no process holds it. The last error
  // is ERROR_ALREADY_EXISTS when it was opened, ERROR_SUCCESS when created. Null on
  // failure (see KernelObject::Open).
  static std::unique_ptr<NamedMutex> OpenOrCreate(std::u16string_view name);
  // As OpenOrCreate, but never waits: null with ERROR_TIMEOUT where another process holds
  // the guard of the mutex's file now (opening or closing it, or a member holding it), for
  // a caller that comes back later rather than wait.
  static std::unique_ptr<NamedMutex> OpenOrCreateAtOnce(std::u16string_view name);
  // Opens an existing mutex only: null with ERROR_FILE_NOT_FOUND when none exists.
  static std::unique_ptr<NamedMutex> OpenExisting(std::u16string_view name);
  // Whether another open description owns the mutex `name` now, or holds the guard of its
  // file (so that an open would wait): told by the file's locks, without opening the
  // object, taking anything or waiting. A look, for what a user is shown (a busy sign);
  // it decides nothing. False when no regular file lies at the name.
  static bool Busy(std::u16string_view name);
  // Closing the last handle of the process lets the mutex vanish when no other process
  // holds it. A mutex still owned by a thread of this process stays until that process ends.
  ~NamedMutex() = default;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits without a time limit. WAIT_OBJECT_0, or WAIT_ABANDONED when the previous owner
  // died holding it (acquired all the same); WAIT_FAILED with the last error otherwise.
  DWORD Lock();
  // As Lock, giving up after timeoutMs (INFINITE: no limit) with WAIT_TIMEOUT.
  DWORD Lock(DWORD timeoutMs);
  // Releases one hold of the calling thread; false with ERROR_NOT_OWNER when it owns none.
  bool Unlock();
  // The process holding the mutex and its real uid, each -1 where the system does not
  // tell (no holder, a process /proc hides, or a look-up that ran out of its time or was
  // stopped: FindByteLockHolder, within `budget`).
  void Holder(long* pid, long* uid, const std::function<bool()>& stopAsked = {},
              std::chrono::milliseconds budget = kHolderLookUpBudget) const;

 private:
  explicit NamedMutex(std::shared_ptr<KernelObject> object) : m_object(std::move(object)) {}
  static std::unique_ptr<NamedMutex> Open(std::u16string_view name, bool create, bool atOnce = false);
  // Takes the owner byte for the process (its thread's turn taken already).
  DWORD TakeOwnerByte(bool timed, std::chrono::steady_clock::time_point deadline, bool* abandoned);

  std::shared_ptr<KernelObject> m_object;
};

}  // namespace platform
