#include "platform/sync/wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/last_error.h"
#include "platform/sync/thread_event.h"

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
