// What root reports when it gives up a wait on what a member holds: a line for every wait
// given up, naming the holder where a best-effort look-up finds it (left out where it does
// not), and the same line to the event log once per held episode, not again on each retry
// while the same holder keeps the lock. An episode is one hold of one lock: the first wait
// given up on the lock opens it, and it ends when the lock is taken (HeldEpisodeEnds) or
// when look-ups name two different holders (the lock changed hands). A look-up that names
// nobody (it ran out, or the holder is hidden) tells no change, so one hold gives one line
// whatever the look-ups find; the episodes open are one per lock, however many holders.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// A lock's holder as a look-up names it: pid -1 where it found none, uid -1 where the
// process's user could not be told.
struct WaitHolder {
  long pid = -1;
  long uid = -1;
};

// Names the holder, looking no longer than `stopAsked` allows (none: its own budget only).
using HolderLookUp = std::function<WaitHolder(const std::function<bool()>& stopAsked)>;
using LineOut = std::function<void(const std::u16string& line)>;

struct GivenUpWait {
  std::string lock;     // the lock's key, the same for every holder (e.g. "file 2049:1234")
  std::u16string held;  // the line's subject, held (e.g. u"The database /x is locked")
  std::u16string then;  // what the line adds after why the wait ended; may be empty
  std::chrono::milliseconds bound{0};
  bool stopped = false;  // a stop ended the wait, not its bound
};

// Reports a wait given up: `trace` gets the line every time, `eventLog` only when it opens
// an episode. A wait a stop ended gets one look-up within the look-up's own budget, so that
// the line names the holder; one that ran out is looked up until `stopAsked`.
void ReportGivenUpWait(const GivenUpWait& wait, const HolderLookUp& lookUp, const std::function<bool()>& stopAsked,
                       const LineOut& trace, const LineOut& eventLog);

// Ends the episode of `lock`, whoever held it: it was just taken.
void HeldEpisodeEnds(const std::string& lock);

}  // namespace platform
