#include "storage/service/storage_mutex.h"

#include "common/trace/trace.h"
#include "platform/sync/wait.h"

DWORD WaitStorageMutex(platform::NamedMutex& mutex, IFileStorage* storage, DWORD timeoutMs, std::u16string_view owner) {
  const DWORD wait = mutex.Lock(timeoutMs);
  if (wait == platform::WAIT_ABANDONED) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s: abandoned mutex taken\r\n", owner);
    if (storage) RecoverDeadWriters(storage);
  }
  return wait;
}
