// A plain (not recursive) thread lock that clang's thread-safety analysis follows: a
// std::mutex as a capability, and its holder for a scope. For a lock the analysis must see
// the order of (ACQUIRED_BEFORE) or what it guards (GUARDED_BY), where std::mutex tells it
// nothing.
#pragma once

#include <mutex>

#include "platform/sync/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_mutex.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Holds a Mutex until the end of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

}  // namespace platform
