// GetStorage with STORAGE_GET_TAKEN_AT_ONCE, where the take is the look: a free account
// comes back locked, its documents read under that hold, and another process waits for
// its Unlock; an account another process holds answers E_STORAGE_HELD at once, holding
// nothing and leaving nothing half loaded, and one whose mutex file's guard another
// process holds is not waited for either; and the take rolls back what a writer killed
// inside its scope left, on a first use and on an account already loaded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "common/vocabulary/storage_object_names.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_directory.h"
#include "platform/kobj/object_file.h"
#include "tests/storage/exports/storage_process_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"

namespace {

using testing_support::Ask;
using testing_support::ChildProcess;

constexpr char kTaken[] = "take 0x0";
constexpr char kHeld[] = "take 0x80070102";  // E_STORAGE_HELD
constexpr int kCommitted = 3;

std::string Check(int count) { return "check " + std::to_string(count) + " 0"; }

class TakenAtOnceTest : public storage_process::Fixture<> {
 protected:
  void SetUp() override {
    storage_process::Fixture<>::SetUp();
    ChildProcess setup = Start();
    ASSERT_EQ(Ask(setup, "add x"), "add 0x0");
    ASSERT_EQ(Ask(setup, "sms x " + std::to_string(kCommitted)), "sms 0x0");
    Quit(setup);
  }
  static void Quit(ChildProcess& child) {
    child.WriteLine("quit");
    EXPECT_EQ(child.Wait(), 0);
  }
};

TEST_F(TakenAtOnceTest, AFreeAccountComesBackLockedWithItsDocumentsRead) {
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded before" : "first use");
    ChildProcess a = Start();
    ChildProcess b = Start();
    if (loaded) {
      ASSERT_EQ(Ask(a, "hold x"), "hold 0x0");
    }
    ASSERT_EQ(Ask(a, "take x"), kTaken);
    EXPECT_EQ(Ask(a, "check x"), Check(kCommitted));  // its own Lock nests in the hold
    EXPECT_EQ(Ask(b, "take x"), kHeld);
    ASSERT_TRUE(b.WriteLine("lock x"));
    EXPECT_FALSE(b.ReadLine(std::chrono::milliseconds(300)).has_value()) << "another process's Lock did not wait";
    EXPECT_EQ(Ask(a, "unlock x 1"), "unlocked 0x0");
    EXPECT_EQ(b.ReadLine().value_or("(no answer)"), "locked 0x0");
    EXPECT_EQ(Ask(a, "take x"), kHeld);
    EXPECT_EQ(Ask(b, "unlock x"), "unlocked 0x0");
    EXPECT_EQ(Ask(a, "take x"), kTaken);
    EXPECT_EQ(Ask(a, "unlock x 1"), "unlocked 0x0");
    Quit(a);
    Quit(b);
  }
}

TEST_F(TakenAtOnceTest, AnAccountAnotherProcessHoldsAnswersHeldAtOnceAndHoldsNothing) {
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded before" : "first use");
    ChildProcess holder = Start();
    ChildProcess a = Start();
    ChildProcess c = Start();
    if (loaded) {
      ASSERT_EQ(Ask(a, "hold x"), "hold 0x0");
    }
    ASSERT_EQ(Ask(holder, "lock x"), "locked 0x0");
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Ask(a, "take x"), kHeld) << i;
      // Far below the bound of root's waits (10 s): the take waited for nothing.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << i;
    }
    EXPECT_EQ(Ask(holder, "unlock x"), "unlocked 0x0");
    // Nothing of a's failed takes is held: a third process takes the account at once.
    EXPECT_EQ(Ask(c, "take x"), kTaken);
    EXPECT_EQ(Ask(c, "unlock x 1"), "unlocked 0x0");
    // Nothing was left half loaded: a's next take reads the account whole.
    EXPECT_EQ(Ask(a, "take x"), kTaken);
    EXPECT_EQ(Ask(a, "check x"), Check(kCommitted));
    EXPECT_EQ(Ask(a, "unlock x 1"), "unlocked 0x0");
    Quit(holder);
    Quit(a);
    Quit(c);
  }
}

// Another process holds the guard of the account mutex's file (as an opener or closer does
// for a moment, or a member for as long as it likes): a first use answers E_STORAGE_HELD
// without waiting for the guard; an account loaded before has its mutex open and is taken.
TEST_F(TakenAtOnceTest, AGuardOfTheMutexFileAnotherProcessHoldsIsNotWaitedFor) {
  const std::string path =
      platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(AccountMutexObjectName(u"x"));
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded before" : "first use");
    ChildProcess a = Start();
    if (loaded) {
      ASSERT_EQ(Ask(a, "hold x"), "hold 0x0");
    }
    {
      const platform::UniqueFd guard(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660));
      ASSERT_TRUE(guard);
      ASSERT_TRUE(platform::LockByte(guard.Get(), F_WRLCK, platform::kObjectGuardByte));
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Ask(a, "take x"), loaded ? kTaken : kHeld);
      // Far below an open's wait for a held guard (root's 1 s, others' 5 s).
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
      if (loaded) {
        EXPECT_EQ(Ask(a, "unlock x 1"), "unlocked 0x0");
      }
    }
    EXPECT_EQ(Ask(a, "take x"), kTaken);
    EXPECT_EQ(Ask(a, "check x"), Check(kCommitted));
    EXPECT_EQ(Ask(a, "unlock x 1"), "unlocked 0x0");
    Quit(a);
  }
}

// The writer's scope spills (its journal hot, early writes in place) before it is killed.
TEST_F(TakenAtOnceTest, TheTakeRollsBackAWriterKilledInItsScope) {
  int committed = kCommitted;
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded before: the take finds the mutex abandoned" : "first use");
    ChildProcess p = Start();
    if (loaded) {
      ASSERT_EQ(Ask(p, "hold x"), "hold 0x0");
    }
    ChildProcess writer = Start();
    ASSERT_EQ(Ask(writer, "begin x 30 200000"), "begun 0x0");
    writer.Kill(SIGKILL);
    writer.Wait();
    ASSERT_EQ(Ask(p, "take x"), kTaken);
    EXPECT_EQ(Ask(p, "check x"), Check(committed));
    EXPECT_EQ(Ask(p, "unlock x 1"), "unlocked 0x0");
    ASSERT_EQ(Ask(p, "sms x 1"), "sms 0x0");
    ++committed;
    Quit(p);
    ChildProcess fresh = Start();
    EXPECT_EQ(Ask(fresh, "check x"), Check(committed));
    Quit(fresh);
  }
}

}  // namespace
