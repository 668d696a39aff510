#include "storage/service/storage_mutex.h"

#include <chrono>
#include <functional>
#include <string>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/fs/byte_lock.h"
#include "platform/debug/event_log.h"
#include "platform/svc/service_manager.h"
#include "platform/sync/wait.h"
#include "storage/engine/blocks/file_wide_wait.h"

namespace {

constexpr DWORD kStopCheckMs = 20;

std::u16string MutexName(std::u16string_view account) {
  return account.empty() ? std::u16string(u"the manager's mutex") : u"the mutex of account " + std::u16string(account);
}

// One trace line per wait given up, and one event-log line per held episode, naming the
// holder as far as the best-effort look-up finds it (left out where it does not): a wait a
// stop ended gets one look-up within its budget, one that ran out is looked up until a stop.
void ReportHolder(const platform::NamedMutex& mutex, std::u16string_view account, bool stopped) {
  long pid = -1, uid = -1;
  mutex.Holder(&pid, &uid, stopped ? std::function<bool()>() : std::function<bool()>(&platform::ServiceStopPending));
  const std::u16string name = MutexName(account);
  const std::u16string why = stopped ? std::u16string(u"a stop was asked for")
                                     : platform::Format(u"it was held for %lu ms", ULONG(kRootBound.count()));
  const std::u16string by = HolderPhrase(pid, uid);
  const std::u16string line =
      platform::Format(u"%s is held%s; the wait for it ended: %s.", name.c_str(), by.c_str(), why.c_str());
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CServiceStorage: %s\r\n", line.c_str());
  if (!HeldEpisodeBegins("mutex " + platform::Utf16ToUtf8(name) + " by " + std::to_string(pid))) return;
  platform::ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_WARNING_TYPE, {line.c_str()});
}

// Root's wait without a time limit: it ends after kRootBound, or once a stop is asked for.
DWORD LockWithinRootBound(platform::NamedMutex& mutex, std::u16string_view account) {
  const auto deadline = std::chrono::steady_clock::now() + kRootBound;
  for (;;) {
    const DWORD wait = mutex.Lock(kStopCheckMs);
    if (wait != platform::WAIT_TIMEOUT) {
      if (wait != platform::WAIT_FAILED) HeldEpisodeEnds("mutex " + platform::Utf16ToUtf8(MutexName(account)));
      return wait;
    }
    const bool stopped = platform::ServiceStopPending();
    if (stopped || std::chrono::steady_clock::now() >= deadline) {
      ReportHolder(mutex, account, stopped);
      platform::SetLastError(stopped ? platform::ERROR_CANCELLED : platform::ERROR_TIMEOUT);
      return platform::WAIT_TIMEOUT;
    }
  }
}

}  // namespace

std::u16string AccountMutexName(std::u16string_view account) {
  return u"Global\\ServiceStorage-Vantyx-" + std::u16string(account);
}

DWORD WaitStorageMutex(platform::NamedMutex& mutex, IFileStorage* storage, DWORD timeoutMs,
                       std::u16string_view account) {
  const bool bounded = timeoutMs == platform::INFINITE && platform::RootWaitsAreBounded();
  const DWORD wait = bounded ? LockWithinRootBound(mutex, account) : mutex.Lock(timeoutMs);
  if (wait == platform::WAIT_ABANDONED) {
    if (account.empty()) {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"abandoned manager mutex taken\r\n");
    } else {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"abandoned mutex of account %s taken\r\n", account);
    }
    if (storage && FAILED(RecoverDeadWriters(storage)))
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"the dead holder's writes could not be rolled back: nothing is committed until they are\r\n");
  }
  return wait;
}

bool MutexTaken(DWORD wait) { return wait == platform::WAIT_OBJECT_0 || wait == platform::WAIT_ABANDONED; }

CMutexHold HoldStorageMutex(platform::NamedMutex* mutex, IFileStorage* storage, std::u16string_view account) {
  const bool held = mutex && MutexTaken(WaitStorageMutex(*mutex, storage, platform::INFINITE, account));
  return CMutexHold(held ? mutex : nullptr);
}
