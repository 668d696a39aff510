/*
 * These tests cover a message queue with its own thread. Messages and their payloads posted before
 * Start arrive in order, and a quit ends Get. Start succeeds only once, and Join returns the
 * thread function's result. RequestStop makes Pause and Get answer false and makes Post refuse its
 * payload. Tracked counts destructions to check that each payload is destroyed exactly once,
 * whether it is refused, left pending, or freed with the queue.
 */
#include "platform/sync/thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/thread_sync.h"

using platform::MakePayload;
using platform::ThreadMessage;
using platform::ThreadPayload;
using platform::ThreadQueue;

namespace {

// Counts its own destruction, to follow a payload's owner.
struct Tracked {
  explicit Tracked(std::atomic<int>* gone) : m_gone(gone) {}
  // The move nulls the source, so only the last owner counts a destruction. The temporary passed
  // to MakePayload therefore adds nothing to `gone`.
  Tracked(Tracked&& o) noexcept : m_gone(o.m_gone) { o.m_gone = nullptr; }
  ~Tracked() {
    if (m_gone) ++*m_gone;
  }
  std::atomic<int>* m_gone;
};

}  // namespace

TEST(ThreadQueue, MessagesPostedBeforeTheStartArriveInOrderWithTheirPayloads) {
  ThreadQueue queue;
  // 0x500 and 0x501 appear in decimal in `seen` as 1280 and 1281.
  ASSERT_TRUE(queue.Post(0x500, 7, 0, MakePayload(std::string("first"))));
  ASSERT_TRUE(queue.Post(0x501, 8));
  // The quit is queued behind the two messages, so Get delivers both before it returns false.
  queue.PostQuit();
  std::vector<std::string> seen;
  ASSERT_TRUE(queue.Start([&](ThreadQueue& q) -> DWORD {
    ThreadMessage m;
    while (q.Get(&m)) {
      // A message posted without a payload gives a null pointer here, which the test records as
      // "-".
      const std::string* text = m.PayloadAs<std::string>();
      seen.push_back(std::to_string(m.message) + ":" + std::to_string(m.wParam) + ":" + (text ? *text : "-"));
    }
    return 2201;
  }));
  // A second Start is refused while the first thread still exists.
  EXPECT_FALSE(queue.Start([](ThreadQueue&) -> DWORD { return 0; }));
  EXPECT_EQ(queue.Join(), 2201u);
  EXPECT_EQ(seen, (std::vector<std::string>{"1280:7:first", "1281:8:-"}));
}

TEST(ThreadQueue, AStopEndsEveryWaitAndRefusesLaterPosts) {
  std::atomic<int> gone{0};
  ThreadQueue queue;
  testing_support::Signal paused;
  std::atomic<bool> pauseAnswer{true}, getAnswer{true};
  ASSERT_TRUE(queue.Start([&](ThreadQueue& q) -> DWORD {
    // The signal is set before Pause is called, so the stop may arrive before the pause begins.
    // Pause must still answer false, which means the stop stays in force.
    paused.Set();
    // The bound is long, so only the stop can end this pause within the test.
    pauseAnswer = q.Pause(600000);
    getAnswer = q.Get(nullptr);
    return 0;
  }));
  ASSERT_TRUE(paused.Wait());
  queue.RequestStop();
  EXPECT_TRUE(queue.WaitFinished(20000));
  queue.Join();
  EXPECT_FALSE(pauseAnswer);
  EXPECT_FALSE(getAnswer);
  // A Post after the stop fails and destroys the moved-in payload immediately instead of queueing
  // it.
  EXPECT_FALSE(queue.Post(0x500, 0, 0, MakePayload(Tracked(&gone))));
  EXPECT_EQ(gone.load(), 1);  // a refused payload is destroyed at once
}

TEST(ThreadQueue, PayloadsNobodyTookAreDestroyedWithTheQueue) {
  std::atomic<int> gone{0};
  {
    ThreadQueue queue;
    queue.Post(0x601, 0, 0, MakePayload(Tracked(&gone)));
    queue.Post(0x601, 0, 0, MakePayload(Tracked(&gone)));
    // No thread was started, so both messages stay pending until the queue is destroyed.
    EXPECT_EQ(queue.Pending(), 2u);
    EXPECT_EQ(gone.load(), 0);
  }
  EXPECT_EQ(gone.load(), 2);
}

TEST(ThreadQueue, TheDestructorStopsAndJoinsAThreadWaitingForMessages) {
  std::atomic<bool> ended{false};
  {
    ThreadQueue queue;
    ASSERT_TRUE(queue.Start([&](ThreadQueue& q) -> DWORD {
      // The loop ends only when Get answers false. Without the destructor's stop and join, this
      // test would hang.
      while (q.Get(nullptr)) {
      }
      ended = true;
      return 0;
    }));
  }
  EXPECT_TRUE(ended);
}

TEST(ThreadQueue, TellsWhenItsThreadWaitsBetweenMessages) {
  ThreadQueue queue;
  testing_support::Gate busy;
  ASSERT_TRUE(queue.Start([&](ThreadQueue& q) -> DWORD {
    while (q.Get(nullptr)) busy.Arrive();
    return 0;
  }));
  // Eventually is needed because the thread reaches Get some time after Start returns.
  EXPECT_TRUE(testing_support::Eventually([&] { return queue.WaitingInGet(); }));
  queue.Post(0x500);
  ASSERT_TRUE(busy.WaitArrived());
  EXPECT_FALSE(queue.WaitingInGet());
  busy.Open();
  EXPECT_TRUE(testing_support::Eventually([&] { return queue.WaitingInGet(); }));
}
