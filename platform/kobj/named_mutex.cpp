#include "platform/kobj/named_mutex.h"

#include <pthread.h>

#include <cerrno>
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

DWORD NamedMutex::Lock() {
  auto* mutex = static_cast<pthread_mutex_t*>(m_object->State());
  int rc = pthread_mutex_lock(mutex);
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
