// A wait given up writes its line every time and to the event log once per held episode:
// again for another holder, or once the lock was taken in between, and never again only
// because a look-up found nobody or found the holder an earlier one missed. The holder's
// look-up heeds the stop only where the bound, not the stop, ended the wait.
#include "platform/sync/held_episode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A wait's report, with what its look-up was given and which lines it wrote.
struct Report {
  std::vector<std::u16string> traced;
  std::vector<std::u16string> logged;
  bool lookUpHadStop = false;

  void Of(const platform::GivenUpWait& wait, platform::WaitHolder holder) {
    platform::ReportGivenUpWait(
        wait,
        [&](const std::function<bool()>& stopAsked) {
          lookUpHadStop = bool(stopAsked);
          return holder;
        },
        [] { return false; }, [&](const std::u16string& line) { traced.push_back(line); },
        [&](const std::u16string& line) { logged.push_back(line); });
  }
};

platform::GivenUpWait Wait(const std::string& lock, bool stopped = false) {
  platform::GivenUpWait wait;
  wait.lock = lock;
  wait.held = u"The test lock is held";
  wait.then = u"It is tried again later.";
  wait.bound = 300ms;
  wait.stopped = stopped;
  return wait;
}

TEST(HeldEpisode, TheLineNamesTheHolderAndWhyTheWaitEnded) {
  const struct {
    const char* what;
    platform::WaitHolder holder;
    bool stopped;
    std::u16string then;
    std::u16string line;
  } cases[] = {
      {"ran out", {42, 1000}, false, u"It is tried again later.",
       u"The test lock is held by process 42 (user 1000); the wait for it ended: it was held for 300 ms. It is tried "
       u"again later."},
      {"stopped", {42, 1000}, true, u"",
       u"The test lock is held by process 42 (user 1000); the wait for it ended: a stop was asked for."},
      {"user not told", {42, -1}, false, u"",
       u"The test lock is held by process 42 (user unknown); the wait for it ended: it was held for 300 ms."},
      {"holder not found", {}, false, u"",
       u"The test lock is held; the wait for it ended: it was held for 300 ms."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::GivenUpWait wait = Wait(std::string("line ") + c.what, c.stopped);
    wait.then = c.then;
    Report report;
    report.Of(wait, c.holder);
    ASSERT_EQ(report.traced.size(), 1u);
    EXPECT_EQ(report.traced[0], c.line);
    ASSERT_EQ(report.logged.size(), 1u);
    EXPECT_EQ(report.logged[0], c.line);
    // A stop ended the wait: the look-up runs within its own budget, no stop cuts it short.
    EXPECT_EQ(report.lookUpHadStop, !c.stopped);
    platform::HeldEpisodeEnds(wait.lock);
  }
}

TEST(HeldEpisode, TheEventLogGetsOneLinePerHolderUntilTheLockIsTaken) {
  const std::string lock = "episodes";
  const platform::WaitHolder first{101, 1000}, second{102, 1000};
  Report report;
  report.Of(Wait(lock), first);
  report.Of(Wait(lock, true), first);  // the same episode, however the wait ended
  EXPECT_EQ(report.logged.size(), 1u);
  report.Of(Wait(lock), second);  // another holder: an episode of its own
  EXPECT_EQ(report.logged.size(), 2u);
  report.Of(Wait("another " + lock), first);  // another lock: its own episodes
  EXPECT_EQ(report.logged.size(), 3u);

  platform::HeldEpisodeEnds(lock);  // taken: every holder's episode of it ends
  report.Of(Wait(lock), first);
  report.Of(Wait(lock), second);
  report.Of(Wait("another " + lock), first);  // still open
  EXPECT_EQ(report.logged.size(), 5u);
  EXPECT_EQ(report.traced.size(), 7u);  // every wait given up is traced
  platform::HeldEpisodeEnds(lock);
  platform::HeldEpisodeEnds("another " + lock);
}

// What the look-ups of successive waits on one lock find, and the waits that write to the
// event log: a look-up that runs out tells nothing about who holds the lock.
TEST(HeldEpisode, ALookUpThatFindsNobodyNeitherOpensNorEndsAnEpisode) {
  const platform::WaitHolder nobody, first{101, 1000}, second{102, 1000};
  const struct {
    const char* what;
    std::vector<platform::WaitHolder> found;
    std::vector<size_t> logging;  // the waits (by index) whose line goes to the event log
  } cases[] = {
      {"named, then missed", {first, nobody, first}, {0}},
      {"missed, then named", {nobody, first, first}, {0}},
      {"missed every time", {nobody, nobody}, {0}},
      {"missed, named, then another named", {nobody, first, nobody, second}, {0, 3}},
      {"named, missed, then another named", {first, nobody, second, nobody, second}, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lock = std::string("look-ups ") + c.what;
    Report report;
    std::vector<std::u16string> expected;
    for (size_t i = 0; i < c.found.size(); ++i) {
      report.Of(Wait(lock, i % 2 == 1), c.found[i]);
      if (std::find(c.logging.begin(), c.logging.end(), i) != c.logging.end()) expected.push_back(report.traced.back());
    }
    EXPECT_EQ(report.traced.size(), c.found.size());
    EXPECT_EQ(report.logged, expected);
    platform::HeldEpisodeEnds(lock);
  }
}

}  // namespace
