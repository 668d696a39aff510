/*
 * Tests NamedEvent, a manual-reset event shared by name across processes. Each test opens handles
 * here and, for the other process, drives a kobj_helper child with one-line commands, then checks
 * what Wait returns after Set and Reset. A handle that has not yet seen a raise still reports it
 * once after another holder resets it. An event with no holder left is gone, so the next open
 * creates a clear one.
 */
#include "platform/kobj/named_event.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/sync/thread_event.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using platform::NamedEvent;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using platform::Waitable;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

constexpr char16_t kName[] = u"Global\\EventDistacher-ServiceStorageManager-ServiceStorageManagerEventCreate";
// The same name in UTF-8 for the helper's text commands; it must match kName so both processes
// open one object.
constexpr char kNameUtf8[] = "Global\\EventDistacher-ServiceStorageManager-ServiceStorageManagerEventCreate";

class NamedEventTest : public ::testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

// Each call starts a new helper child and returns once it reports ready; it answers each command
// with one line.
ChildProcess StartHelper() { return testing_support::StartReadyHelper("kobj_helper"); }

}  // namespace

TEST_F(NamedEventTest, ManualResetStartsClearAndStaysSetUntilReset) {
  auto event = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT);
  event->Set();
  EXPECT_EQ(event->Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(event->Wait(0), WAIT_OBJECT_0);
  event->Reset();
  EXPECT_EQ(event->Wait(10), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, RaiseInOneProcessWakesAWaiterInAnother) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, std::string("event ") + kNameUtf8), "created");
  auto event = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(event);
  // The child created the object first, so this open finds it and reports ERROR_ALREADY_EXISTS
  // instead of ERROR_SUCCESS.
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
  // The wait command is written before Set and its answer read only afterwards, so the child is
  // already waiting or about to wait when the raise lands.
  ASSERT_TRUE(child.WriteLine("wait 20000"));
  event->Set();
  EXPECT_EQ(child.ReadLine().value_or(""), "signalled");

  // And back: the child raises, a wait here wakes. This handle has not yet seen its
  // own raise.
  EXPECT_EQ(event->Wait(0), WAIT_OBJECT_0);
  event->Reset();
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT);
  // Raised from another thread because Ask blocks until the child answers, while this thread must
  // already be inside Wait to be woken.
  std::thread raiser([&] { EXPECT_EQ(Ask(child, "set"), "done"); });
  EXPECT_EQ(event->Wait(20000), WAIT_OBJECT_0);
  raiser.join();
}

TEST_F(NamedEventTest, EveryHolderSeesARaiseThatAnotherListenerResetAtOnce) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, std::string("event ") + kNameUtf8), "created");
  auto busy = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(busy);
  auto raiser = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(raiser);
  raiser->Set();
  EXPECT_EQ(Ask(child, "wait 20000"), "signalled");
  EXPECT_EQ(Ask(child, "reset"), "done");
  // This handle was busy while the child took and reset the event.
  EXPECT_EQ(busy->Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(busy->Wait(0), WAIT_TIMEOUT);  // seen once
  EXPECT_EQ(Ask(child, "wait 0"), "timeout");
}

TEST_F(NamedEventTest, ARaiseDuringHandlingIsNotLostToTheListenersOwnReset) {
  auto listener = NamedEvent::OpenOrCreate(kName);
  auto raiser = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(listener && raiser);
  raiser->Set();
  ASSERT_EQ(listener->Wait(0), WAIT_OBJECT_0);
  // This second raise comes after the listener saw the first, so the listener's Reset below clears
  // only the first and Wait still reports this one.
  raiser->Set();  // while the listener handles the first raise
  listener->Reset();
  EXPECT_EQ(listener->Wait(0), WAIT_OBJECT_0);
  listener->Reset();
  EXPECT_EQ(listener->Wait(0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, TwoRaisesBeforeAWakeUpGiveOneWakeUp) {
  auto listener = NamedEvent::OpenOrCreate(kName);
  auto raiser = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(listener && raiser);
  raiser->Set();
  raiser->Set();
  // Two raises before any wait merge into one: a single Reset afterwards leaves nothing to see.
  ASSERT_EQ(listener->Wait(0), WAIT_OBJECT_0);
  listener->Reset();
  EXPECT_EQ(listener->Wait(0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, ARaiseNobodyWatchesLeavesNothingSignalled) {
  {
    auto event = NamedEvent::OpenOrCreate(kName);
    ASSERT_TRUE(event);
    // ERROR_SUCCESS shows a new object was made rather than an old one found.
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
    event->Set();
  }
  // The only handle closed with the block, so the object and its raised state went with it.
  EXPECT_FALSE(NamedEvent::OpenExisting(kName));
  auto later = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(later);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
  EXPECT_EQ(later->Wait(0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, ARaiseOfAKilledHoldersEventDoesNotOutliveIt) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, std::string("event ") + kNameUtf8), "created");
  EXPECT_EQ(Ask(child, "set"), "done");
  // SIGKILL gives the child no chance to close its handle, yet the object must still not outlive
  // it.
  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_FALSE(NamedEvent::OpenExisting(kName));
  auto event = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, WaitForAnyMixesNamedAndUnnamedEvents) {
  auto named = NamedEvent::OpenOrCreate(kName);
  ASSERT_TRUE(named);
  platform::Event rebuild(false, false), stop(false, false);
  // A wake returns WAIT_OBJECT_0 plus the index into this list, so 1 means stop and 2 means named.
  Waitable* list[] = {&rebuild, &stop, named.get()};
  EXPECT_EQ(platform::WaitForAny(list, 3, 20), WAIT_TIMEOUT);

  // An unnamed event set by another thread wakes a wait that sleeps on the shared word.
  std::thread setter([&] { stop.Set(); });
  EXPECT_EQ(platform::WaitForAny(list, 3, platform::INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();

  // A named event raised in another process wakes it as well.
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, std::string("event ") + kNameUtf8), "opened");
  std::thread raiser([&] { EXPECT_EQ(Ask(child, "set"), "done"); });
  EXPECT_EQ(platform::WaitForAny(list, 3, 20000), WAIT_OBJECT_0 + 2);
  raiser.join();

  // Lowest index first; only the auto-reset one is taken.
  rebuild.Set();
  // Both rebuild and named (still raised by the child) are set; the lower index wins and only
  // rebuild is consumed.
  EXPECT_EQ(platform::WaitForAny(list, 3, 0), WAIT_OBJECT_0 + 0);
  named->Reset();
  // Nothing is set now: rebuild was taken by the previous wait and named has just been reset.
  EXPECT_EQ(platform::WaitForAny(list, 3, 0), WAIT_TIMEOUT);
}
