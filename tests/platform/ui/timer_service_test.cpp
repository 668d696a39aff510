/*
 * Drives TimerService with a hand-set clock. Advance moves the clock, calls RunDue once and
 * returns the names the recording handlers pushed, in order. Timers are keyed by an owner address
 * and an id, so two members that hold the same value still act as two owners. The tests cover
 * order, restarting, one-shot timers, killing and changes made from inside a handler.
 */
#include "platform/ui/timer_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sync/clock.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

class ManualClock final : public platform::IClock {
 public:
  uint64_t now = 1000;
  uint64_t TickCount64() override { return now; }
  SYSTEMTIME LocalTime() override { return {}; }
  SYSTEMTIME SystemTime() override { return {}; }
};

class TimerServiceTest : public ::testing::Test {
 protected:
  TimerServiceTest() { platform::SetClock(&m_clock); }
  ~TimerServiceTest() override { platform::SetClock(nullptr); }

  // Moves the clock on and runs what is due; answers the timers that ran, in order.
  std::vector<std::string> Advance(uint64_t ms) {
    m_clock.now += ms;
    m_fired.clear();
    m_timers.RunDue();
    return m_fired;
  }
  TimerService::Handler Record(std::string name) {
    return [this, name] { m_fired.push_back(name); };
  }

  testing_support::TempRoot m_root;
  ManualClock m_clock;
  TimerService m_timers;
  std::vector<std::string> m_fired;
  const int m_ownerA = 0;
  const int m_ownerB = 0;
};

using Fired = std::vector<std::string>;

TEST_F(TimerServiceTest, PeriodicTimersRunEveryPeriodEarliestFirst) {
  m_timers.Set(&m_ownerA, 100, 10000, Record("A100"));
  m_timers.Set(&m_ownerB, 100, 3000, Record("B100"));
  const struct {
    uint64_t advance;
    Fired fired;
  } steps[] = {
      {2999, {}}, {1, {"B100"}}, {3000, {"B100"}}, {3999, {"B100"}}, {1, {"A100"}}, {10000, {"B100", "A100"}},
  };
  for (const auto& s : steps) EXPECT_EQ(Advance(s.advance), s.fired) << "after " << s.advance;
}

TEST_F(TimerServiceTest, SettingAgainRestartsThePeriod) {
  m_timers.Set(&m_ownerA, 200, 15000, Record("first"), true);
  EXPECT_EQ(Advance(10000), Fired{});
  m_timers.Set(&m_ownerA, 200, 15000, Record("restarted"), true);  // a burst of changes
  EXPECT_EQ(Advance(10000), Fired{});
  EXPECT_EQ(Advance(5000), Fired{"restarted"});
  // Having run once, the timer set with true does not run again 15000 ms later.
  EXPECT_EQ(Advance(15000), Fired{});
}

TEST_F(TimerServiceTest, OneShotStopsBeforeItsHandlerRuns) {
  bool setInsideHandler = true;
  m_timers.Set(
      &m_ownerA, 200, 500, [&] { setInsideHandler = m_timers.IsSet(&m_ownerA, 200); }, true);
  Advance(500);
  EXPECT_FALSE(setInsideHandler);
  EXPECT_FALSE(m_timers.IsSet(&m_ownerA, 200));

  // A one-shot handler may set its timer again.
  m_timers.Set(
      &m_ownerA, 200, 500, [&] { m_timers.Set(&m_ownerA, 200, 500, Record("again"), true); }, true);
  // The first Advance runs the handler, which only sets the timer again for 500 ms later, so
  // Record fires on the second Advance.
  EXPECT_EQ(Advance(500), Fired{});
  EXPECT_EQ(Advance(500), Fired{"again"});
}

TEST_F(TimerServiceTest, KillingTimersByIdAndByOwner) {
  m_timers.Set(&m_ownerA, 1, 100, Record("A1"));
  m_timers.Set(&m_ownerA, 2, 100, Record("A2"));
  m_timers.Set(&m_ownerB, 1, 100, Record("B1"));
  EXPECT_TRUE(m_timers.Kill(&m_ownerA, 1));
  EXPECT_FALSE(m_timers.Kill(&m_ownerA, 1));
  EXPECT_EQ(Advance(100), (Fired{"A2", "B1"}));
  m_timers.KillAll(&m_ownerA);
  EXPECT_EQ(Advance(100), Fired{"B1"});
}

TEST_F(TimerServiceTest, ATimerKilledOrRestartedByAnEarlierHandlerDoesNotRun) {
  m_timers.Set(
      &m_ownerA, 1, 100,
      [&] {
        m_fired.push_back("A1");
        m_timers.Kill(&m_ownerB, 1);
        m_timers.Set(&m_ownerB, 2, 300, Record("B2"));
      },
      true);
  m_timers.Set(&m_ownerB, 1, 200, Record("B1"));
  m_timers.Set(&m_ownerB, 2, 200, Record("B2"));
  // A1 is due at 1100 and B1 and B2 at 1200, so at 1200 A1 runs first. Its Kill removes B1 and its
  // Set moves B2 to 1500, so neither B runs now, and B2 runs after the next 300 ms.
  EXPECT_EQ(Advance(200), Fired{"A1"});
  EXPECT_EQ(Advance(300), Fired{"B2"});
}

}  // namespace
