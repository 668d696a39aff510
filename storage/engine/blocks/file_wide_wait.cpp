#include "storage/engine/blocks/file_wide_wait.h"

#include <mutex>
#include <set>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/share_mode.h"
#include "platform/debug/event_log.h"
#include "platform/svc/service_manager.h"

namespace {

// The lock's part of an episode's key: the database file.
std::string LockKey(int fd) { return "file " + platform::FileKeyOf(fd); }

struct HeldEpisodes {
  std::mutex lock;
  std::set<std::string> open;
};

HeldEpisodes& Episodes() {
  static HeldEpisodes episodes;
  return episodes;
}

// The look-up is best effort (FindByteLockHolder): a wait a stop ended still gets one
// look-up within its budget, so that the line names the holder; a wait that ran out is
// looked up until a stop. A holder not found is left out of the line.
void ReportHolder(std::chrono::milliseconds bound, bool stopped, int fd, const std::function<bool()>& stopAsked) {
  const platform::ByteLockHolder holder = platform::FindByteLockHolder(
      platform::ByteLockSiteOf(fd, platform::kFileWideLockOffset), stopped ? std::function<bool()>() : stopAsked);
  const bool logged = HeldEpisodeBegins(LockKey(fd) + " by " + std::to_string(holder.pid));
  const std::u16string file = platform::Utf8ToUtf16(holder.file);
  const std::u16string why =
      stopped ? std::u16string(u"a stop was asked for") : platform::Format(u"it was held for %lu ms", ULONG(bound.count()));
  const std::u16string by = HolderPhrase(holder.pid, holder.uid);
  const std::u16string line =
      platform::Format(u"The database %s is locked%s; the wait for it ended: %s. The open is tried again later.",
                       file.c_str(), by.c_str(), why.c_str());
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: %s\r\n", line.c_str());
  if (!logged) return;
  platform::ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_WARNING_TYPE, {line.c_str()});
}

}  // namespace

bool TakeFileWideLock(int fd) {
  if (!platform::RootWaitsAreBounded()) return platform::LockFileWide(fd);
  return TakeFileWideLock(fd, kRootBound, &platform::ServiceStopPending);
}

bool TakeFileWideLock(int fd, std::chrono::milliseconds bound, const std::function<bool()>& stopAsked) {
  if (platform::LockByteWithin(fd, platform::kFileWideLockOffset, bound, stopAsked)) {
    HeldEpisodeEnds(LockKey(fd));
    return true;
  }
  const DWORD error = platform::GetLastError();
  if (error == platform::ERROR_TIMEOUT || error == platform::ERROR_CANCELLED) {
    ReportHolder(bound, error == platform::ERROR_CANCELLED, fd, stopAsked);
    platform::SetLastError(error);
  }
  return false;
}

bool HeldEpisodeBegins(const std::string& what) {
  HeldEpisodes& episodes = Episodes();
  std::lock_guard<std::mutex> hold(episodes.lock);
  return episodes.open.insert(what).second;
}

void HeldEpisodeEnds(const std::string& lock) {
  HeldEpisodes& episodes = Episodes();
  std::lock_guard<std::mutex> hold(episodes.lock);
  for (auto it = episodes.open.lower_bound(lock + " by "); it != episodes.open.end() && it->rfind(lock + " by ", 0) == 0;)
    it = episodes.open.erase(it);
}

std::u16string HolderPhrase(long pid, long uid) {
  if (pid < 0) return std::u16string();
  return platform::Format(u" by process %ld (user %s)", pid,
                          uid >= 0 ? platform::Format(u"%ld", uid).c_str() : u"unknown");
}
