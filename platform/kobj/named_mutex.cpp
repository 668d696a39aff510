#include "platform/kobj/named_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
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

void NamedMutex::Holder(long* pid, long* uid) const {
  *pid = *uid = -1;
  // A robust mutex keeps its owner's thread id (the kernel's, in the owner's process id space).
  const auto* mutex = static_cast<const pthread_mutex_t*>(m_object->State());
  const long thread = long(__atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED) & 0x3fffffff);
  if (thread <= 0) return;
  std::ifstream in("/proc/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Tgid:", 0) == 0) *pid = std::strtol(line.c_str() + 5, nullptr, 10);
    if (line.rfind("Uid:", 0) == 0) *uid = std::strtol(line.c_str() + 4, nullptr, 10);
  }
}

}  // namespace platform
