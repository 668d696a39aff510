#include "platform/kobj/named_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "platform/base/last_error.h"
#include "platform/debug/debug_output.h"

namespace platform {

std::unique_ptr<NamedMutex> NamedMutex::Open(std::u16string_view name, bool create) {
  return OpenNamedObject<NamedMutex>(name, KernelObjectKind::Mutex, create, [](std::shared_ptr<KernelObject> object) {
    return new (std::nothrow) NamedMutex(std::move(object));
  });
}

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(std::u16string_view name) { return Open(name, true); }
std::unique_ptr<NamedMutex> NamedMutex::OpenExisting(std::u16string_view name) { return Open(name, false); }

DWORD NamedMutex::Lock() { return Acquired(pthread_mutex_lock(static_cast<pthread_mutex_t*>(m_object->State()))); }

DWORD NamedMutex::Lock(DWORD timeoutMs) {
  if (timeoutMs == INFINITE) return Lock();
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(timeoutMs / 1000);
  deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  const int rc =
      pthread_mutex_clocklock(static_cast<pthread_mutex_t*>(m_object->State()), CLOCK_MONOTONIC, &deadline);
  return rc == ETIMEDOUT ? WAIT_TIMEOUT : Acquired(rc);
}

DWORD NamedMutex::Acquired(int rc) {
  auto* mutex = static_cast<pthread_mutex_t*>(m_object->State());
  if (rc == 0) {
    m_object->AddHold();
    return WAIT_OBJECT_0;
  }
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(mutex);
    m_object->AddHold();
    OutputDebugString(u"NamedMutex: acquired a mutex abandoned by its dead owner\n");
    return WAIT_ABANDONED;
  }
  SetLastError(ErrorFromErrno(rc));
  return WAIT_FAILED;
}

bool NamedMutex::Unlock() {
  int rc = pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_object->State()));
  if (rc == 0) {
    m_object->RemoveHold();
    return true;
  }
  SetLastError(rc == EPERM ? ERROR_NOT_OWNER : ErrorFromErrno(rc));
  return false;
}

}  // namespace platform
