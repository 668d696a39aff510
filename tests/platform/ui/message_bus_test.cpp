/*
 * Tests for MessageBus, where workers post or send messages to registered targets and the GUI
 * thread runs their handlers. The tests check per-target order under four posting threads, who
 * frees a message's payload, and Send both inline and from a worker. They also check that a
 * blocked sender returns when the target, the worker or the bus stops. Each test gets a fresh bus
 * and temp root from the fixture, and waits for delivery by pumping with PumpUntil or by calling
 * Dispatch.
 */
#include "platform/ui/message_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;
using testing_support::PumpUntil;

namespace {

// A message number in the application range, so each handler can check that what it got is a test
// message.
constexpr UINT WM_TEST = platform::desktop::WM_APP + 0x100;

// Counts its own destruction, so tests see who freed a payload and that none is freed twice.
class CountedPayload final : public MessagePayload {
 public:
  explicit CountedPayload(std::atomic<int>& freed) : m_freed(freed) {}
  // The counter is held by reference, so it must outlive every payload; each test declares it
  // before posting.
  ~CountedPayload() override { ++m_freed; }

 private:
  std::atomic<int>& m_freed;
};

class MessageBusTest : public ::testing::Test {
 protected:
  testing_support::TempRoot m_root;
  MessageBus m_bus;
};

TEST_F(MessageBusTest, PostsFromFourThreadsArriveInOrderPerTarget) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 400;
  std::map<TargetId, std::vector<WPARAM>> received;
  std::vector<TargetId> targets;
  for (int t = 0; t < 2; ++t) {
    TargetId id = m_bus.Register([&received](Message& m) -> LRESULT {
      EXPECT_EQ(m.msg, WM_TEST);
      // lParam carries the target id, so the one handler shared by both targets files each message
      // under its own target.
      received[static_cast<TargetId>(m.lParam)].push_back(m.wParam);
      return 0;
    });
    targets.push_back(id);
  }

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        for (TargetId target : targets)
          EXPECT_TRUE(m_bus.Post(target, WM_TEST, (WPARAM(t) << 16) | WPARAM(i), LPARAM(target)));
    });
  }
  for (std::thread& t : threads) t.join();
  // Joining first means every post has returned; pumping then runs until each target has 4 × 400 =
  // 1600 messages.
  ASSERT_TRUE(PumpUntil([&] {
    return received[targets[0]].size() == kThreads * kPerThread && received[targets[1]].size() == kThreads * kPerThread;
  }));

  for (TargetId target : targets) {
    // Threads may interleave freely, but each thread's messages to one target must arrive as 0, 1,
    // 2, …; a lost or swapped message fails at the first gap.
    std::vector<int> next(kThreads, 0);
    for (WPARAM w : received[target]) {
      int thread = int(w >> 16), seq = int(w & 0xFFFF);
      EXPECT_EQ(seq, next[thread]) << "target " << target << " thread " << thread;
      next[thread] = seq + 1;
    }
  }
}

TEST_F(MessageBusTest, PayloadIsFreedByTheReceiverOrByTheBus) {
  std::atomic<int> freed{0};
  std::unique_ptr<MessagePayload> kept;
  int calls = 0;
  TargetId keeper = m_bus.Register([&](Message& m) -> LRESULT {
    ++calls;
    // Moving the payload out leaves the bus nothing to free, so this one is freed only by
    // kept.reset().
    kept = std::move(m.payload);
    return 0;
  });
  TargetId ignorer = m_bus.Register([&](Message&) -> LRESULT {
    ++calls;
    return 0;
  });
  ASSERT_TRUE(m_bus.Post(keeper, WM_TEST, 0, 0, std::make_unique<CountedPayload>(freed)));
  ASSERT_TRUE(m_bus.Post(ignorer, WM_TEST, 0, 0, std::make_unique<CountedPayload>(freed)));
  ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
  EXPECT_EQ(freed, 1);  // the ignored one, after its handler
  ASSERT_NE(kept, nullptr);
  kept.reset();
  EXPECT_EQ(freed, 2);
}

TEST_F(MessageBusTest, PayloadsOfAClosedTargetAreFreed) {
  std::atomic<int> freed{0};
  int calls = 0;
  TargetId target = m_bus.Register([&](Message&) -> LRESULT {
    ++calls;
    return 0;
  });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(m_bus.Post(target, WM_TEST, i, 0, std::make_unique<CountedPayload>(freed)));
  // Closing a target with ten messages queued frees all ten at once, before any dispatch.
  m_bus.Unregister(target);
  EXPECT_EQ(freed, 10);

  // A refused post still consumes its payload (11 freed), so a failing caller never keeps one;
  // Dispatch then finds no handler to call.
  EXPECT_FALSE(m_bus.Post(target, WM_TEST, 0, 0, std::make_unique<CountedPayload>(freed)));
  EXPECT_EQ(freed, 11);
  m_bus.Dispatch();
  EXPECT_EQ(calls, 0);
}

TEST_F(MessageBusTest, StoppedBusFreesQueuedPayloadsAndRefusesPosts) {
  std::atomic<int> freed{0};
  TargetId target = m_bus.Register([](Message&) -> LRESULT { return 0; });
  ASSERT_TRUE(m_bus.Post(target, WM_TEST, 0, 0, std::make_unique<CountedPayload>(freed)));
  // Stop frees what is queued, and later posts are refused but still free their payload.
  m_bus.Stop();
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(m_bus.Post(target, WM_TEST, 0, 0, std::make_unique<CountedPayload>(freed)));
  EXPECT_EQ(freed, 2);
}

TEST_F(MessageBusTest, SendRunsDirectlyOnTheGuiThread) {
  TargetId target = m_bus.Register([](Message& m) -> LRESULT { return LRESULT(m.wParam * 2); });
  LRESULT result = 0;
  // On the GUI thread the handler runs inline: 21 × 2 = 42. target + 1 was never registered, so
  // that send aborts.
  EXPECT_EQ(m_bus.Send(target, WM_TEST, 21, 0, nullptr, &result), S_OK);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(m_bus.Send(target + 1, WM_TEST, 21, 0, nullptr, &result), E_ABORT);
}

TEST_F(MessageBusTest, SendFromAWorkerWaitsForTheGuiThread) {
  std::thread::id handledOn;
  TargetId target = m_bus.Register([&](Message& m) -> LRESULT {
    handledOn = std::this_thread::get_id();
    return LRESULT(m.wParam + 1);
  });
  std::atomic<bool> done{false};
  HRESULT hr = E_FAIL;
  LRESULT result = 0;
  std::thread worker([&] {
    hr = m_bus.Send(target, WM_TEST, 41, 0, nullptr, &result);
    done = true;
  });
  // The worker's Send blocks until this thread pumps; the handler then runs here, giving 41 + 1 =
  // 42.
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

// The GUI side never answers: the worker's send must still return, whichever way it stops.
TEST_F(MessageBusTest, WorkerSendReturnsWhenTheGuiSideStops) {
  std::atomic<int> freed{0};
  TargetId target = 0;
  struct Case {
    const char* name;
    std::function<void(std::jthread&)> stop;
  };
  const Case cases[] = {
      {"target closed", [&](std::jthread&) { m_bus.Unregister(target); }},
      {"worker asked to stop", [](std::jthread& worker) { worker.request_stop(); }},
      {"bus stopped", [&](std::jthread&) { m_bus.Stop(); }},
  };
  // Each case registers a fresh target, waits until the worker is about to send, then stops it in
  // one way; nobody pumps, so only the stop can end the send.
  for (const Case& c : cases) {
    target = m_bus.Register([](Message&) -> LRESULT { return 1; });
    std::atomic<bool> sending{false};
    std::atomic<bool> done{false};
    HRESULT hr = S_OK;
    // The jthread's stop_token goes to Send, so request_stop in the second case ends the wait.
    std::jthread worker([&](std::stop_token stop) {
      sending = true;
      hr = m_bus.Send(target, WM_TEST, 0, 0, std::make_unique<CountedPayload>(freed), nullptr, stop);
      done = true;
    });
    while (!sending) std::this_thread::yield();
    c.stop(worker);
    worker.join();  // returns only because the send returned
    EXPECT_TRUE(done) << c.name;
    EXPECT_EQ(hr, E_ABORT) << c.name;
  }
  m_bus.Dispatch();
  // One payload per case, each freed exactly once by the end of the final Dispatch.
  EXPECT_EQ(freed, 3);
}

}  // namespace
