#include "platform/sync/held_episode.h"

#include <mutex>
#include <set>

#include "platform/base/format.h"
#include "platform/base/types.h"

namespace platform {

namespace {

// The episodes open in this process, each "<lock> by <pid>".
struct HeldEpisodes {
  std::mutex lock;
  std::set<std::string> open;
};

HeldEpisodes& Episodes() {
  static HeldEpisodes episodes;
  return episodes;
}

std::string EpisodePrefix(const std::string& lock) { return lock + " by "; }

bool EpisodeBegins(const std::string& lock, long pid) {
  HeldEpisodes& episodes = Episodes();
  std::lock_guard<std::mutex> hold(episodes.lock);
  return episodes.open.insert(EpisodePrefix(lock) + std::to_string(pid)).second;
}

// " by process P (user U)" for a holder the look-up named, empty for one it did not.
std::u16string HolderPhrase(const WaitHolder& holder) {
  if (holder.pid < 0) return std::u16string();
  return Format(u" by process %ld (user %s)", holder.pid,
                holder.uid >= 0 ? Format(u"%ld", holder.uid).c_str() : u"unknown");
}

std::u16string GivenUpLine(const GivenUpWait& wait, const WaitHolder& holder) {
  const std::u16string why =
      wait.stopped ? std::u16string(u"a stop was asked for") : Format(u"it was held for %lu ms", ULONG(wait.bound.count()));
  std::u16string line = wait.held + HolderPhrase(holder) + u"; the wait for it ended: " + why + u".";
  if (!wait.then.empty()) line += u" " + wait.then;
  return line;
}

}  // namespace

void ReportGivenUpWait(const GivenUpWait& wait, const HolderLookUp& lookUp, const std::function<bool()>& stopAsked,
                       const LineOut& trace, const LineOut& eventLog) {
  const WaitHolder holder = lookUp(wait.stopped ? std::function<bool()>() : stopAsked);
  const std::u16string line = GivenUpLine(wait, holder);
  trace(line);
  if (EpisodeBegins(wait.lock, holder.pid)) eventLog(line);
}

void HeldEpisodeEnds(const std::string& lock) {
  HeldEpisodes& episodes = Episodes();
  std::lock_guard<std::mutex> hold(episodes.lock);
  const std::string prefix = EpisodePrefix(lock);
  for (auto it = episodes.open.lower_bound(prefix); it != episodes.open.end() && it->rfind(prefix, 0) == 0;)
    it = episodes.open.erase(it);
}

}  // namespace platform
