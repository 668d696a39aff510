/*
 * Opens the named storage mutexes and takes them. WaitStorageMutex waits with the caller's
 * timeout, except that root's unlimited waits run in slices up to a fixed bound and report the
 * holder when they give up. After a take it logs an abandonment and, when the take owes a
 * rollback, runs RecoverDeadWriters on the open storage before returning. If that recovery fails,
 * the mutex is released again. The per-object rolled-back flag carries state between takes: it is
 * false after Open and is set by the first take that finds nothing open or rolls back.
 */
#include "storage/service/storage_mutex.h"

#include <chrono>
#include <functional>
#include <new>
#include <string>

#include "common/trace/trace.h"
#include "common/vocabulary/storage_object_names.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/debug/event_log.h"
#include "platform/svc/service_manager.h"
#include "platform/sync/bounded_wait.h"
#include "platform/sync/held_episode.h"
#include "platform/sync/root_wait.h"
#include "platform/sync/wait.h"

namespace {

// An empty account names the manager's mutex. The same text serves the report lines and, through
// LockKey, the key of the wait episode.
std::u16string MutexName(std::u16string_view account) {
  return account.empty() ? std::u16string(u"the manager's mutex") : u"the mutex of account " + std::u16string(account);
}

std::string LockKey(std::u16string_view account) { return "mutex " + platform::Utf16ToUtf8(MutexName(account)); }

// Builds the give-up report for a wait that passed its bound or was stopped. The holder's pid and
// uid are looked up through the mutex with the stop check handed on to Holder. Each line goes to
// the trace log and, as a warning, to the event log.
void ReportHolder(const platform::NamedMutex& mutex, std::u16string_view account, bool stopped) {
  platform::GivenUpWait wait;
  wait.lock = LockKey(account);
  wait.held = MutexName(account) + u" is held";
  wait.bound = platform::kRootWaitBound;
  wait.stopped = stopped;
  platform::ReportGivenUpWait(
      wait,
      [&](const std::function<bool()>& lookUpStop) {
        platform::WaitHolder holder;
        mutex.Holder(&holder.pid, &holder.uid, lookUpStop);
        return holder;
      },
      &platform::ServiceStopPending,
      [](const std::u16string& line) { TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s\r\n", line.c_str()); },
      [](const std::u16string& line) {
        platform::ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_WARNING_TYPE, {line.c_str()});
      });
}

// Root's wait without a time limit: it ends after its bound, or once a stop is asked for.
// Each try waits a slice of the bound for the mutex itself.
DWORD LockWithinRootBound(platform::NamedMutex& mutex, std::u16string_view account) {
  // Stays WAIT_TIMEOUT if no try ran; otherwise it holds the last try's result, which is what a
  // taken or failed outcome returns.
  DWORD wait = platform::WAIT_TIMEOUT;
  const platform::WaitOutcome outcome = platform::WaitWithin(
      platform::kRootWaitBound, &platform::ServiceStopPending,
      [&] {
        // The slice is the stop interval, so a stop request is checked between tries at about that
        // spacing.
        wait = mutex.Lock(DWORD(platform::WaitEnd::kStopInterval.count()));
        if (wait == platform::WAIT_TIMEOUT) return platform::TryOutcome::kBusy;
        return wait == platform::WAIT_FAILED ? platform::TryOutcome::kFailed : platform::TryOutcome::kTaken;
      },
      std::chrono::microseconds(0));
  // A taken or failed outcome passes Lock's own result through (WAIT_OBJECT_0, WAIT_ABANDONED or
  // WAIT_FAILED). Only a passed bound or a stop reaches the report.
  if (outcome != platform::WaitOutcome::kBoundPassed && outcome != platform::WaitOutcome::kStopped) return wait;
  const bool stopped = outcome == platform::WaitOutcome::kStopped;
  ReportHolder(mutex, account, stopped);
  // The caller sees WAIT_TIMEOUT either way; the last error tells a stop (ERROR_CANCELLED) from a
  // passed bound (ERROR_TIMEOUT).
  platform::SetLastError(stopped ? platform::ERROR_CANCELLED : platform::ERROR_TIMEOUT);
  return platform::WAIT_TIMEOUT;
}

}  // namespace

std::u16string AccountMutexName(std::u16string_view account) {
  return AccountMutexObjectName(account);
}

// The name is copied before the object is made, so a failed allocation of either returns null with
// ERROR_NOT_ENOUGH_MEMORY set.
std::unique_ptr<CStorageMutex> CStorageMutex::Open(std::u16string_view name, bool atOnce) {
  std::unique_ptr<platform::NamedMutex> mutex =
      atOnce ? platform::NamedMutex::OpenOrCreateAtOnce(name) : platform::NamedMutex::OpenOrCreate(name);
  if (!mutex) return nullptr;
  std::u16string named;
  try {
    named.assign(name);
  } catch (const std::bad_alloc&) {
    platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto opened = std::unique_ptr<CStorageMutex>(new (std::nothrow) CStorageMutex(std::move(mutex), std::move(named)));
  if (!opened) platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
  return opened;
}

// Whether the mutex is held depends on the wait's result, which the analysis does not follow.
DWORD WaitStorageMutex(CStorageMutex& mutex, IFileStorage* storage, DWORD timeoutMs, std::u16string_view account)
    NO_THREAD_SAFETY_ANALYSIS {
  // Only an INFINITE wait where root waits are bounded takes the sliced path; any finite timeout
  // is one Lock call.
  const bool bounded = timeoutMs == platform::INFINITE && platform::RootWaitsAreBounded();
  const DWORD wait = bounded ? LockWithinRootBound(mutex.Named(), account) : mutex.Named().Lock(timeoutMs);
  // Timeouts and failures return before the flag is touched, so the next take still owes the
  // rollback.
  if (!MutexTaken(wait)) return wait;
  platform::HeldEpisodeEnds(LockKey(account));  // taken, however it waited
  if (wait == platform::WAIT_ABANDONED) {
    if (account.empty()) {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"abandoned manager mutex taken\r\n");
    } else {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"abandoned mutex of account %s taken\r\n", account);
    }
  }
  // An abandoned take with null storage also just sets the flag and returns WAIT_ABANDONED.
  if (!storage) {
    // Nothing is open: the opening rolls back under this hold.
    mutex.RolledBack();
  } else if (wait == platform::WAIT_ABANDONED || mutex.RollbackOwed()) {
    if (FAILED(RecoverDeadWriters(storage, mutex.Name()))) {
      // Nothing of what it guards is read or written over a dead writer's half: the next
      // take tries again.
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"WaitStorageMutex: what a dead writer left under %s could not be rolled back: not taken\r\n",
                  MutexName(account).c_str());
      // The error is kept across Unlock. If recovery left none, ERROR_GEN_FAILURE is set, so this
      // WAIT_FAILED always comes with a non-success last error.
      const DWORD error = platform::GetLastError();
      mutex.Unlock();
      platform::SetLastError(error != platform::ERROR_SUCCESS ? error : platform::ERROR_GEN_FAILURE);
      return platform::WAIT_FAILED;
    }
    mutex.RolledBack();
  }
  return wait;
}

// WAIT_ABANDONED counts as taken: the caller then owns the mutex, with any owed rollback already
// done by WaitStorageMutex.
bool MutexTaken(DWORD wait) { return wait == platform::WAIT_OBJECT_0 || wait == platform::WAIT_ABANDONED; }

// The analysis sees the hold let go, not the member it adopted.
CMutexHold::~CMutexHold() NO_THREAD_SAFETY_ANALYSIS { m_taken.Unlock(); }
