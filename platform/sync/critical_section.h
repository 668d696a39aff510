// A recursive lock with the semantics of the original platform's critical section.
//
// It records the thread that holds it, so that its holder enters again without touching the
// mutex, and so that code which requires the lock can assert it (AssertHeld). The bookkeeping is kept in every build, so the class has one layout whatever
// NDEBUG says; only the check itself is compiled out with NDEBUG.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include "platform/sync/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") CriticalSection {
 public:
  void Enter() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    if (HeldByCaller()) {
      ++m_depth;  // again by its holder: no atomic operation
      return;
    }
    m_mutex.lock();
    Acquired();
  }
  bool TryEnter() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
    if (HeldByCaller()) {
      ++m_depth;
      return true;
    }
    if (!m_mutex.try_lock()) return false;
    Acquired();
    return true;
  }
  void Leave() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    assert(m_depth > 0 && HeldByCaller());
    if (--m_depth > 0) return;
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
  }

  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() ACQUIRE() { Enter(); }
  void unlock() RELEASE() { Leave(); }

  // Asserts that the calling thread holds the lock.
  void AssertHeld() const ASSERT_CAPABILITY(this) { assert(HeldByCaller()); }
  // Only the holder ever stores its own id, and it clears it before letting go, so a
  // relaxed load answers for the calling thread exactly.
  bool HeldByCaller() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  void Acquired() {
    m_depth = 1;
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::atomic<std::thread::id> m_owner{};
  unsigned m_depth = 0;  // touched by the holder only
  std::mutex m_mutex;
};

// Holds a critical section until the end of the scope.
class SCOPED_CAPABILITY AutoLock {
 public:
  explicit AutoLock(CriticalSection& cs) ACQUIRE(cs) : m_cs(cs) { m_cs.Enter(); }
  ~AutoLock() RELEASE() { m_cs.Leave(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CriticalSection& m_cs;
};

}  // namespace platform
