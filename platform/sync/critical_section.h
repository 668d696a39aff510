// A recursive lock with the semantics of the original platform's critical section.
#pragma once

#include <mutex>

namespace platform {

class CriticalSection {
 public:
  void Enter() { m_mutex.lock(); }
  bool TryEnter() { return m_mutex.try_lock(); }
  void Leave() { m_mutex.unlock(); }

  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex m_mutex;
};

using AutoLock = std::lock_guard<CriticalSection>;

}  // namespace platform
