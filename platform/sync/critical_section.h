// A recursive lock with the semantics of the original platform's critical section.
//
// Debug builds also record the thread that holds it, so that code which requires the lock
// can assert it (AssertHeld); with NDEBUG that bookkeeping and the check are compiled out.
#pragma once

#include <mutex>

#ifndef NDEBUG
#include <atomic>
#include <cassert>
#include <thread>
#endif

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

#ifndef NDEBUG
  // Asserts that the calling thread holds the lock.
  void AssertHeld() const { assert(m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()); }
#else
  void AssertHeld() const {}
#endif

 private:
#ifndef NDEBUG
  void Acquired() {
    if (m_depth++ == 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Released() {
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
  }
  std::atomic<std::thread::id> m_owner{};
  unsigned m_depth = 0;  // touched by the owner only
#else
  void Acquired() {}
  void Released() {}
#endif

  std::recursive_mutex m_mutex;
};

using AutoLock = std::lock_guard<CriticalSection>;

}  // namespace platform
