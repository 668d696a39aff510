// A bounded wait ends once its try takes what it waits for, fails, at its bound, or at its
// stop; it tries at least once, and a failure ends it with the try's errno.
#include "platform/sync/bounded_wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::TryOutcome;
using platform::WaitOutcome;

constexpr auto kMargin = 5s;  // generous: the wait ends, however loaded the machine

TEST(BoundedWait, EndsAtTheTryThatTakesOrFails) {
  const struct {
    const char* what;
    int busyTries;  // before the answer
    TryOutcome answer;
    WaitOutcome outcome;
  } cases[] = {
      {"taken at once", 0, TryOutcome::kTaken, WaitOutcome::kTaken},
      {"taken after busy tries", 3, TryOutcome::kTaken, WaitOutcome::kTaken},
      {"failed at once", 0, TryOutcome::kFailed, WaitOutcome::kFailed},
      {"failed after busy tries", 2, TryOutcome::kFailed, WaitOutcome::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int tries = 0;
    const WaitOutcome outcome = platform::WaitWithin(600s, {}, [&] {
      if (tries++ < c.busyTries) return TryOutcome::kBusy;
      errno = EBADF;  // what a failing try leaves, kept for the caller
      return c.answer;
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(tries, c.busyTries + 1);
    if (c.outcome == WaitOutcome::kFailed) {
      EXPECT_EQ(errno, EBADF);
    }
  }
}

TEST(BoundedWait, ABoundOfZeroTriesOnce) {
  int tries = 0;
  EXPECT_EQ(platform::WaitWithin(0ms, {}, [&] { return ++tries, TryOutcome::kBusy; }), WaitOutcome::kBoundPassed);
  EXPECT_EQ(tries, 1);
}

TEST(BoundedWait, EndsAtItsBoundOrSoonAfterAStop) {
  const struct {
    const char* what;
    std::chrono::milliseconds bound;
    std::chrono::milliseconds stopAfter;
    std::chrono::microseconds longestPause;
    WaitOutcome outcome;
  } cases[] = {
      {"the bound passes", 200ms, 600s, platform::kLongestWaitPause, WaitOutcome::kBoundPassed},
      {"a stop is asked for", 600s, 100ms, platform::kLongestWaitPause, WaitOutcome::kStopped},
      {"a try that waits itself, stopped", 600s, 100ms, 0us, WaitOutcome::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    const auto askAt = start + c.stopAfter;
    int tries = 0;
    const WaitOutcome outcome = platform::WaitWithin(
        c.bound, [&] { return Clock::now() >= askAt; }, [&] { return ++tries, TryOutcome::kBusy; }, c.longestPause);
    const auto took = Clock::now() - start;
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_GE(took, std::min(c.bound, c.stopAfter));
    EXPECT_LT(took, std::min(c.bound, c.stopAfter) + kMargin);
    EXPECT_GT(tries, 1);
  }
}

// The stop may cost a look at a file: it is asked at most once per interval.
TEST(BoundedWait, AsksForTheStopAtMostOncePerInterval) {
  int asks = 0;
  const auto start = Clock::now();
  EXPECT_EQ(platform::WaitWithin(
                200ms, [&] { return ++asks, false; }, [] { return TryOutcome::kBusy; }, 0us),
            WaitOutcome::kBoundPassed);
  const auto took = Clock::now() - start;
  EXPECT_GE(asks, 1);
  EXPECT_LE(asks, took / platform::WaitEnd::kStopInterval + 1);
}

}  // namespace
