#include "storage/service/storage_mutex.h"

#include "common/trace/trace.h"
#include "platform/sync/wait.h"

DWORD WaitStorageMutex(platform::NamedMutex& mutex, IFileStorage* storage, DWORD timeoutMs,
                       std::u16string_view account) {
  const DWORD wait = mutex.Lock(timeoutMs);
  if (wait == platform::WAIT_ABANDONED) {
    if (account.empty()) {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"abandoned manager mutex taken\r\n");
    } else {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"abandoned mutex of account %s taken\r\n", account);
    }
    if (storage) RecoverDeadWriters(storage);
  }
  return wait;
}

CMutexHold HoldStorageMutex(platform::NamedMutex* mutex, IFileStorage* storage, std::u16string_view account) {
  const bool held = mutex && WaitStorageMutex(*mutex, storage, platform::INFINITE, account) != platform::WAIT_FAILED;
  return CMutexHold(held ? mutex : nullptr);
}
