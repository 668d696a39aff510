// A recursive lock with the semantics of the original platform's critical section.
//
// It also records the thread that holds it, so that code which requires the lock can assert it
// (AssertHeld). The bookkeeping is kept in every build, so the class has one layout whatever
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
    m_mutex.lock();
    Acquired();
  }
  bool TryEnter() {
    if (!m_mutex.try_lock()) return false;
    Acquired();
    return true;
  }
  void Leave() {
    Released();
    m_mutex.unlock();
  }

  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }

  // Asserts that the calling thread holds the lock.
  void AssertHeld() const { assert(HeldByCaller()); }
  bool HeldByCaller() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  void Acquired() {
    if (m_depth++ == 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Released() {
    assert(m_depth > 0 && HeldByCaller());
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
  }

  std::atomic<std::thread::id> m_owner{};
  unsigned m_depth = 0;  // touched by the owner only
  std::recursive_mutex m_mutex;
};

using AutoLock = std::lock_guard<CriticalSection>;

}  // namespace platform
