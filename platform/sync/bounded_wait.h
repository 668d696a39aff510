// A wait bounded end to end: it ends once it took what it waits for, at its bound, or once
// its stop is asked for, whichever comes first. Root waits so on what a member can hold
// (root_wait.h): a byte lock, a hive's lock, a storage mutex; and a service's start on its
// run lock.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// When a bounded wait ends: its deadline, or its stop. The stop is asked at most every
// kStopInterval, since asking may cost a look at a file.
class WaitEnd {
 public:
  enum Reason { kNotYet, kDeadline, kStopped };
  static constexpr std::chrono::milliseconds kStopInterval{20};

  // `stopAsked` (none: no stop) must outlive the WaitEnd.
  WaitEnd(std::chrono::milliseconds bound, const std::function<bool()>& stopAsked);

  // The reason the wait ends, kNotYet while it goes on; once it ended, the same reason.
  Reason Check();
  bool Reached() { return Check() != kNotYet; }
  std::chrono::microseconds Left() const;
  // Whether a stop can end the wait, so that waiting in slices is worth it.
  bool Stoppable() const { return static_cast<bool>(m_stopAsked); }

 private:
  using Clock = std::chrono::steady_clock;

  Clock::time_point m_deadline;
  Clock::time_point m_nextStop;
  const std::function<bool()>& m_stopAsked;
  Reason m_reason = kNotYet;
};

// What one try of a bounded wait found.
enum class TryOutcome { kTaken, kBusy, kFailed };
// How a bounded wait ended.
enum class WaitOutcome { kTaken, kFailed, kBoundPassed, kStopped };

inline constexpr std::chrono::microseconds kLongestWaitPause{5000};

// Calls `tryOnce` until it answers kTaken or kFailed, for at most `bound` and no longer once
// `stopAsked` says so (none: no stop). It tries at least once, also with a bound of zero,
// and a failed try ends the wait at once, with errno and the last error as the try left
// them. Between busy tries it pauses, from 50 µs doubling up to `longestPause` but never
// past the bound; zero suits a try that waits a slice itself.
WaitOutcome WaitWithin(std::chrono::milliseconds bound, const std::function<bool()>& stopAsked,
                       const std::function<TryOutcome()>& tryOnce,
                       std::chrono::microseconds longestPause = kLongestWaitPause);

}  // namespace platform
