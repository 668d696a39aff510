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

namespace platform {

class CriticalSection {
 public:
  void Enter() {
    if (HeldByCaller()) {
      ++m_depth;  // again by its holder: no atomic operation
      return;
    }
    m_mutex.lock();
    Acquired();
  }
  bool TryEnter() {
    if (HeldByCaller()) {
      ++m_depth;
      return true;
    }
    if (!m_mutex.try_lock()) return false;
    Acquired();
    return true;
  }
  void Leave() {
    assert(m_depth > 0 && HeldByCaller());
    if (--m_depth > 0) return;
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
  }

  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }

  // Asserts that the calling thread holds the lock.
  void AssertHeld() const { assert(HeldByCaller()); }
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

using AutoLock = std::lock_guard<CriticalSection>;

}  // namespace platform
