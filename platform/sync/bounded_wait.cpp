/*
 * Runs waits bounded end to end: a WaitEnd keeps one deadline and asks the stop at most every
 * kStopInterval, and WaitWithin retries a try under one WaitEnd, pausing between busy tries.
 */
#include "platform/sync/bounded_wait.h"

#include <algorithm>
#include <thread>

namespace platform {

namespace {

constexpr std::chrono::microseconds kFirstPause{50};

}  // namespace

WaitEnd::WaitEnd(std::chrono::milliseconds bound, const std::function<bool()>& stopAsked)
    : m_deadline(Clock::now() + bound), m_nextStop(Clock::now()), m_stopAsked(stopAsked) {}

WaitEnd::Reason WaitEnd::Check() {
  // Once ended, the reason sticks, so later calls neither read the clock nor ask the stop.
  if (m_reason != kNotYet) return m_reason;
  const auto now = Clock::now();
  // The deadline is checked before the stop, so a wait past both reports kDeadline.
  if (now >= m_deadline) return m_reason = kDeadline;
  if (m_stopAsked && now >= m_nextStop) {
    m_nextStop = now + kStopInterval;
    if (m_stopAsked()) m_reason = kStopped;
  }
  return m_reason;
}

std::chrono::microseconds WaitEnd::Left() const {
  return std::max(std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now()),
                  std::chrono::microseconds(0));
}

WaitOutcome WaitWithin(std::chrono::milliseconds bound, const std::function<bool()>& stopAsked,
                       const std::function<TryOutcome()>& tryOnce, std::chrono::microseconds longestPause) {
  WaitEnd end(bound, stopAsked);
  // The pause doubles from 50 µs: 50, 100, 200 and so on, capped at longestPause (5000 µs by
  // default); a longestPause of zero keeps it zero, so no sleep is ever taken.
  std::chrono::microseconds pause = std::min(kFirstPause, longestPause);
  for (;;) {
    switch (tryOnce()) {
      case TryOutcome::kTaken:
        return WaitOutcome::kTaken;
      case TryOutcome::kFailed:
        return WaitOutcome::kFailed;
      case TryOutcome::kBusy:
        break;
    }
    // The end is checked only after a try, so even a bound of zero tries once.
    if (const WaitEnd::Reason why = end.Check(); why != WaitEnd::kNotYet)
      return why == WaitEnd::kDeadline ? WaitOutcome::kBoundPassed : WaitOutcome::kStopped;
    // Each sleep is cut to the time left, so the last one never overshoots the deadline.
    if (pause.count() > 0) std::this_thread::sleep_for(std::min(pause, end.Left()));
    pause = std::min(pause * 2, longestPause);
  }
}

}  // namespace platform
