#include "platform/sync/held_episode.h"

#include <map>
#include <mutex>

#include "platform/base/format.h"
#include "platform/base/types.h"

namespace platform {

namespace {

// The episodes open in this process: for each lock, the holder its look-ups named (-1
// while none did).
struct HeldEpisodes {
  std::mutex lock;
  std::map<std::string, long> open;
};

HeldEpisodes& Episodes() {
  static HeldEpisodes episodes;
  return episodes;
}

// Whether a wait given up on `lock`, whose look-up named `pid`, opens an episode: none is
// open, or the one open named another holder.
bool EpisodeBegins(const std::string& lock, long pid) {
  HeldEpisodes& episodes = Episodes();
  std::lock_guard<std::mutex> hold(episodes.lock);
  const auto [episode, opened] = episodes.open.try_emplace(lock, pid);
  if (opened) return true;
  if (pid < 0 || episode->second == pid) return false;
  const bool changedHands = episode->second >= 0;
  episode->second = pid;
  return changedHands;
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
  episodes.open.erase(lock);
}

}  // namespace platform
