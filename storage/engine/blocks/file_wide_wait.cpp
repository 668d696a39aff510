/*
 * Takes a database's file-wide byte lock, either waiting without bound or, where root's waits are
 * bounded, within a bound and a stop test. A success ends the key's held episode. A bounded wait
 * that times out or is stopped is reported through platform::ReportGivenUpWait, naming the file
 * and, when the look-up finds it within its budget, the holder.
 */
#include "storage/engine/blocks/file_wide_wait.h"

#include <string>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/debug/event_log.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/share_mode.h"
#include "platform/svc/service_manager.h"
#include "platform/sync/held_episode.h"

namespace {

// Fills the report from the lock's site on fd. stopped tells a wait cut short by the stop from one
// that ran out its bound. The holder look-up gets its own stop and lookUpBudget.
void ReportHolder(std::chrono::milliseconds bound, bool stopped, int fd, const std::string& key,
                  const std::function<bool()>& stopAsked, std::chrono::milliseconds lookUpBudget) {
  const platform::ByteLockSite site = platform::ByteLockSiteOf(fd, platform::kFileWideLockOffset);
  platform::GivenUpWait wait;
  wait.lock = key;
  wait.held = u"The database " + platform::Utf8ToUtf16(site.file) + u" is locked";
  wait.then = u"The open is tried again later.";
  wait.bound = bound;
  wait.stopped = stopped;
  platform::ReportGivenUpWait(
      wait,
      [&](const std::function<bool()>& lookUpStop) {
        const platform::ByteLockHolder holder = platform::FindByteLockHolder(site, lookUpStop, lookUpBudget);
        return platform::WaitHolder{holder.pid, holder.uid};
      },
      stopAsked,
      [](const std::u16string& line) { TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s\r\n", line.c_str()); },
      [](const std::u16string& line) {
        platform::ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_WARNING_TYPE, {line.c_str()});
      });
}

}  // namespace

// Device 8 and inode 42 give the key "file 8:42".
std::string FileWideLockKey(uint64_t device, uint64_t inode) {
  return "file " + std::to_string(device) + ":" + std::to_string(inode);
}

bool TakeFileWideLock(int fd, const std::string& key) {
  if (platform::RootWaitsAreBounded()) return TakeFileWideLock(fd, key, kRootBound, &platform::ServiceStopPending);
  if (!platform::LockFileWide(fd)) return false;
  platform::HeldEpisodeEnds(key);  // taken, however long it waited
  return true;
}

bool TakeFileWideLock(int fd, const std::string& key, std::chrono::milliseconds bound,
                      const std::function<bool()>& stopAsked, std::chrono::milliseconds lookUpBudget) {
  if (platform::LockByteWithin(fd, platform::kFileWideLockOffset, bound, stopAsked)) {
    platform::HeldEpisodeEnds(key);
    return true;
  }
  const DWORD error = platform::GetLastError();
  // Only a timeout or a stop is reported. The error is set again afterwards, since the report's
  // own calls may have replaced it and the caller reads it.
  if (error == platform::ERROR_TIMEOUT || error == platform::ERROR_CANCELLED) {
    ReportHolder(bound, error == platform::ERROR_CANCELLED, fd, key, stopAsked, lookUpBudget);
    platform::SetLastError(error);
  }
  return false;
}
