#include "platform/sync/wait.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/kobj/named_event.h"
#include "platform/sync/thread_event.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

using platform::Event;
using platform::Waitable;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;

TEST(Event, AutoResetIsTakenByOneWait) {
  Event e(false, false);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
  e.Set();
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(true, true);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  e.Reset();
  EXPECT_EQ(e.Wait(10), WAIT_TIMEOUT);
}

TEST(WaitForAny, AnswersTheLowestSignalledIndexAndTakesOnlyThatOne) {
  Event a(false, false), b(false, true), c(false, true);
  Waitable* list[] = {&a, &b, &c};
  EXPECT_EQ(platform::WaitForAny(list, 3, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(platform::WaitForAny(list, 3, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(platform::WaitForAny(list, 3, 20), WAIT_TIMEOUT);
}

TEST(WaitForAny, WakesWhenAnotherThreadSets) {
  Event a(false, false), b(true, false);
  Waitable* list[] = {&a, &b};
  std::thread setter([&] { b.Set(); });
  EXPECT_EQ(platform::WaitForAny(list, 2, platform::INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
}

TEST(WaitForAny, RejectsBadLists) {
  Event a(false, false);
  Waitable* withNull[] = {&a, nullptr};
  struct Case {
    Waitable* const* list;
    size_t count;
  } cases[] = {{nullptr, 1}, {withNull, 0}, {withNull, 2}};
  for (const Case& c : cases) {
    platform::SetLastError(0);
    EXPECT_EQ(platform::WaitForAny(c.list, c.count, 0), platform::WAIT_FAILED);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  }
}

namespace {

// Whether the thread `tid` of this process sleeps (its state in /proc is S).
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Waiters, each waiting for its own in-process event (and for `shared` too, when given),
// all asleep before the events are set one by one; the sleeps of WaitForAny that ended
// meanwhile. A set that woke every waiter would end n + (n - 1) + ... + 1 sleeps.
uint64_t WakeUpsWhileSetOneByOne(size_t n, Waitable* shared) {
  std::vector<std::unique_ptr<Event>> events;
  for (size_t i = 0; i < n; ++i) events.push_back(std::make_unique<Event>(false, false));
  std::vector<std::atomic<pid_t>> tids(n);
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < n; ++i) {
    waiters.emplace_back([&, i] {
      tids[i] = pid_t(syscall(SYS_gettid));
      Waitable* list[] = {events[i].get(), shared};
      EXPECT_EQ(platform::WaitForAny(list, shared ? 2 : 1, platform::INFINITE), WAIT_OBJECT_0);
    });
  }
  EXPECT_TRUE(testing_support::Eventually([&] {
    for (auto& tid : tids)
      if (tid == 0 || !Sleeping(tid)) return false;
    return true;
  }));
  const uint64_t before = platform::WaitWakeUps();
  for (size_t i = 0; i < n; ++i) {
    events[i]->Set();
    waiters[i].join();
  }
  return platform::WaitWakeUps() - before;
}

}  // namespace

TEST(WaitForAny, ASetEventWakesOnlyTheWaitsOnIt) {
  constexpr size_t kWaiters = 24;
  EXPECT_LE(WakeUpsWhileSetOneByOne(kWaiters, nullptr), 2 * kWaiters);
}

// A wait on a named and an in-process event sleeps on both words: setting the in-process
// one wakes that wait alone, not every wait on the named objects.
TEST(WaitForAny, ASetEventWakesOnlyItsOwnWaitAmongWaitsOnNamedObjectsToo) {
  testing_support::TempRoot root;
  auto named = platform::NamedEvent::OpenOrCreate(u"Global\\WaitTestShared");
  ASSERT_TRUE(named);
  constexpr size_t kWaiters = 24;
  EXPECT_LE(WakeUpsWhileSetOneByOne(kWaiters, named.get()), 2 * kWaiters);
}

// Another thread's set of one event among several wakes the wait, which takes that one.
TEST(WaitForAny, WakesForAnyOfSeveralEventsSetLater) {
  Event a(false, false), b(false, false), c(false, false);
  Waitable* list[] = {&a, &b, &c};
  for (Event* which : {&c, &a, &b}) {
    std::thread setter([which] { which->Set(); });
    const DWORD result = platform::WaitForAny(list, 3, platform::INFINITE);
    setter.join();
    EXPECT_EQ(list[result - WAIT_OBJECT_0], which);
  }
}
