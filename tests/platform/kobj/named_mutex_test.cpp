#include "platform/kobj/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/roots.h"
#include "platform/kobj/kernel_object.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/object_directory.h"
#include "platform/debug/event_log.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

using platform::NamedMutex;
using platform::WAIT_ABANDONED;
using platform::WAIT_OBJECT_0;
using testing_support::Ask;
using testing_support::ChildProcess;
using testing_support::GiveOtherThreadsTime;

namespace {

class NamedMutexTest : public ::testing::Test {
 protected:
  static bool FileExists(std::u16string_view name) {
    std::string path = platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
    return access(path.c_str(), F_OK) == 0;
  }

  testing_support::TempRoot m_root;
};

ChildProcess StartHelper() { return testing_support::StartReadyHelper("kobj_helper"); }

}  // namespace

TEST_F(NamedMutexTest, OpenedFirstCreatedOnlyWhenMissing) {
  platform::SetLastError(0);
  EXPECT_FALSE(NamedMutex::OpenExisting(u"Global\\ServiceManagerStorage-Vantyx"));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);

  auto first = NamedMutex::OpenOrCreate(u"Global\\ServiceManagerStorage-Vantyx");
  ASSERT_TRUE(first);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
  auto second = NamedMutex::OpenOrCreate(u"Global\\ServiceManagerStorage-Vantyx");
  ASSERT_TRUE(second);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(NamedMutex::OpenExisting(u"Global\\ServiceManagerStorage-Vantyx"));

  // One namespace for both kinds.
  EXPECT_FALSE(platform::NamedEvent::OpenOrCreate(u"Global\\ServiceManagerStorage-Vantyx"));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
}

// Another program's object of the other kind keeps the name that kind's for as long as it
// holds it, whatever the file's header says; once it lets go the name is free.
TEST_F(NamedMutexTest, AnotherProgramsObjectOfTheOtherKindKeepsTheName) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "event Global\\kind-taken"), "created");
  platform::SetLastError(0);
  EXPECT_FALSE(NamedMutex::OpenOrCreate(u"Global\\kind-taken"));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(Ask(child, "close"), "closed");
  EXPECT_TRUE(NamedMutex::OpenOrCreate(u"Global\\kind-taken"));
}

TEST_F(NamedMutexTest, RejectsEmptyAndOverlongNames) {
  EXPECT_FALSE(NamedMutex::OpenOrCreate(u""));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(NamedMutex::OpenOrCreate(std::u16string(platform::kMaxObjectName + 1, u'm')));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(NamedMutexTest, IsReentrantOnItsThreadAndExcludesOthers) {
  auto mutex = NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-a@b.c");
  ASSERT_TRUE(mutex);
  ASSERT_EQ(mutex->Lock(), WAIT_OBJECT_0);
  ASSERT_EQ(mutex->Lock(), WAIT_OBJECT_0);

  // Another handle in another thread: not the owner, and kept waiting.
  auto other = NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-a@b.c");
  ASSERT_TRUE(other);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    EXPECT_FALSE(other->Unlock());
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_NOT_OWNER);
    EXPECT_EQ(other->Lock(), WAIT_OBJECT_0);
    acquired = true;
    EXPECT_TRUE(other->Unlock());
  });
  GiveOtherThreadsTime();
  EXPECT_FALSE(acquired);
  EXPECT_TRUE(mutex->Unlock());
  GiveOtherThreadsTime();
  EXPECT_FALSE(acquired);  // still held once
  EXPECT_TRUE(mutex->Unlock());
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_FALSE(mutex->Unlock());
}

TEST_F(NamedMutexTest, TimedLockGivesUpWhileAnotherThreadHoldsIt) {
  auto mutex = NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-t");
  auto other = NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-t");
  ASSERT_TRUE(mutex && other);
  ASSERT_EQ(mutex->Lock(10), WAIT_OBJECT_0);
  ASSERT_EQ(mutex->Lock(10), WAIT_OBJECT_0);  // re-entrant as Lock()
  std::thread([&] { EXPECT_EQ(other->Lock(20), platform::WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(mutex->Unlock());
  EXPECT_TRUE(mutex->Unlock());
  std::thread([&] {
    EXPECT_EQ(other->Lock(5000), WAIT_OBJECT_0);
    EXPECT_TRUE(other->Unlock());
  }).join();
}

TEST_F(NamedMutexTest, ReleasedByAnotherProcessIsAcquired) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorage-Vantyx-x"), "created");
  ASSERT_EQ(Ask(child, "lock"), "locked 0");
  auto mutex = NamedMutex::OpenExisting(u"Global\\ServiceStorage-Vantyx-x");
  ASSERT_TRUE(mutex);
  auto locked = std::async(std::launch::async, [&] {
    DWORD r = mutex->Lock();
    mutex->Unlock();
    return r;
  });
  GiveOtherThreadsTime();
  EXPECT_EQ(locked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(Ask(child, "unlock"), "unlocked");
  EXPECT_EQ(locked.get(), WAIT_OBJECT_0);
  // The child takes it back once the test has let go.
  EXPECT_EQ(Ask(child, "lock"), "locked 0");
  EXPECT_EQ(Ask(child, "unlock"), "unlocked");
}

TEST_F(NamedMutexTest, HolderKilledLeavesItAbandonedToTheNextLocker) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorage-Vantyx-killed"), "created");
  ASSERT_EQ(Ask(child, "lock"), "locked 0");
  ASSERT_EQ(Ask(child, "lock"), "locked 0");
  auto mutex = NamedMutex::OpenExisting(u"Global\\ServiceStorage-Vantyx-killed");
  ASSERT_TRUE(mutex);
  auto locked = std::async(std::launch::async, [&] {
    DWORD r = mutex->Lock();
    EXPECT_TRUE(mutex->Unlock());
    return r;
  });
  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_EQ(locked.get(), WAIT_ABANDONED);
  EXPECT_EQ(mutex->Lock(), WAIT_OBJECT_0);  // consistent again
  EXPECT_TRUE(mutex->Unlock());
}

TEST_F(NamedMutexTest, VanishesWithItsOnlyHolderKilled) {
  const std::u16string name = u"Global\\ServiceStorageAccount-Running-a@b.c";
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorageAccount-Running-a@b.c"), "created");
  {
    auto online = NamedMutex::OpenExisting(name);
    EXPECT_TRUE(online);
  }
  EXPECT_TRUE(NamedMutex::OpenExisting(name));  // still held by the child
  child.Kill(SIGKILL);
  child.Wait();
  platform::SetLastError(0);
  EXPECT_FALSE(NamedMutex::OpenExisting(name));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(FileExists(name));  // the stale file went with the failed open
}

TEST_F(NamedMutexTest, VanishesWithItsLastHandleClosed) {
  const std::u16string name = u"Global\\ServiceStorageAccount-Running-closed";
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorageAccount-Running-closed"), "created");
  auto mine = NamedMutex::OpenExisting(name);
  ASSERT_TRUE(mine);
  EXPECT_EQ(Ask(child, "close"), "closed");
  EXPECT_TRUE(FileExists(name));  // this process still holds it
  mine.reset();
  EXPECT_FALSE(FileExists(name));
  EXPECT_FALSE(NamedMutex::OpenExisting(name));
}

TEST_F(NamedMutexTest, RecreatedAfterItsHolderDiedStartsFresh) {
  const std::u16string name = u"Global\\ServiceStorage-Vantyx-fresh";
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorage-Vantyx-fresh"), "created");
  ASSERT_EQ(Ask(child, "lock"), "locked 0");
  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_TRUE(FileExists(name));  // left behind, but nobody holds it
  auto mutex = NamedMutex::OpenOrCreate(name);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
  EXPECT_EQ(mutex->Lock(), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex->Unlock());
}

// An entry planted at a mutex's name stops the mutex for a process that is not root; root
// clears it and opens the mutex. The debugger output and (as root) the event log name the
// entry once.
TEST_F(NamedMutexTest, APlantedEntryAtTheNameIsRefusedAndNamed) {
  const std::u16string name = u"Global\\ServiceManagerStorage-Vantyx";
  ASSERT_TRUE(NamedMutex::OpenOrCreate(u"Global\\other"));  // the directory exists
  const std::string path = platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
  struct Case {
    const char* label;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
      {"a link", [&] { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); }},
      {"a file of a second name", [&] {
         testing_support::PutFile(path, "");
         ASSERT_EQ(::link(path.c_str(), (m_root / "second").c_str()), 0);
       }},
  };
  std::vector<std::u16string> traced;
  platform::SetDebugSink([&](std::u16string_view line) { traced.emplace_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    traced.clear();
    const size_t logged = platform::ReadEventLog().size();
    c.plant();
    EXPECT_EQ(bool(NamedMutex::OpenOrCreate(name)), ::geteuid() == 0);
    const auto names = [&](const std::u16string& line) { return platform::Utf16ToUtf8(line).find(path) != std::string::npos; };
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_TRUE(names(traced[0])) << platform::Utf16ToUtf8(traced[0]);
    const auto entries = platform::ReadEventLog();
    if (::geteuid() == 0) {
      ASSERT_EQ(entries.size(), logged + 1);
      EXPECT_TRUE(names(entries.back().strings.back()));
    }
    std::filesystem::remove(path);
    std::filesystem::remove(m_root / "second");
  }
  platform::SetDebugSink({});
}

// A member may give a group-writable object file (and the wake file) a second name, which
// it then cannot take back in the sticky folder: a held object stays open to later
// openers, and a creator that may remove the name of one nobody holds makes a new object.
TEST_F(NamedMutexTest, ASecondNameOfAGroupWritableObjectFileDeniesNoOpener) {
  const std::u16string name = u"Global\\ServiceManagerStorage-Vantyx";
  const std::string path = platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex " + platform::Utf16ToUtf8(name)), "created");
  ASSERT_EQ(::link(path.c_str(), (path + ".second").c_str()), 0);
  const std::string wake = platform::KernelObjectDirectory() + "/wake";
  ASSERT_EQ(::link(wake.c_str(), (wake + ".second").c_str()), 0);
  {
    auto opened = NamedMutex::OpenOrCreate(name);
    ASSERT_TRUE(opened) << "error " << platform::GetLastError();
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    ASSERT_EQ(opened->Lock(0), WAIT_OBJECT_0);
    EXPECT_TRUE(opened->Unlock());
  }
  child.Kill(SIGKILL);  // nobody holds it now, and the second name stays
  child.Wait();
  auto fresh = NamedMutex::OpenOrCreate(name);
  ASSERT_TRUE(fresh) << "error " << platform::GetLastError();
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

namespace {

// The word of the machine's wake channel, as the file holds it.
uint32_t WakeWord() {
  const std::string bytes = testing_support::GetFile(platform::KernelObjectDirectory() + "/wake");
  uint32_t word = 0;
  if (bytes.size() >= sizeof word) std::memcpy(&word, bytes.data(), sizeof word);
  return word;
}

}  // namespace

// Letting go rings the machine's wake channel, on which every named object's waiters
// sleep, only when a thread of another process waits for the byte: a mutex taken and let
// go without a rival wakes no one.
// Programs that make, own, let go and close one name in turn, each as often as it can: the
// last closer's removal and the next maker's file race every step of each other, and no
// open is refused (a name held elsewhere is told only from a file that left the name) nor
// is the mutex owned twice.
TEST_F(NamedMutexTest, ProgramsMakingAndClosingOneNameInTurnAreNeverRefusedNorOwnedTwice) {
  constexpr int kPrograms = 4;
  const std::string witness = m_root.Path() + "/owner";
  std::vector<ChildProcess> programs;
  for (int i = 0; i < kPrograms; ++i) programs.push_back(StartHelper());
  for (ChildProcess& program : programs) ASSERT_TRUE(program.WriteLine("churn 300 " + witness + " Global\\churned"));
  for (ChildProcess& program : programs) {
    EXPECT_EQ(program.ReadLine(std::chrono::minutes(2)).value_or("no answer"), "churned 0 0");
  }
}

TEST_F(NamedMutexTest, LettingGoRingsTheWakeChannelOnlyForAWaiter) {
  auto mutex = NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-ring");
  ASSERT_TRUE(mutex);
  const uint32_t quiet = WakeWord();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(mutex->Lock(), WAIT_OBJECT_0);
    ASSERT_TRUE(mutex->Unlock());
  }
  EXPECT_EQ(WakeWord(), quiet) << "a let-go without a waiter rang";

  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorage-Vantyx-ring"), "opened");
  ASSERT_EQ(Ask(child, "lock"), "locked 0");
  auto locked = std::async(std::launch::async, [&] {
    const DWORD r = mutex->Lock();
    mutex->Unlock();
    return r;
  });
  // The waiter has counted itself in the object's file (its state's second word).
  const std::string object =
      platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(u"Global\\ServiceStorage-Vantyx-ring");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const size_t waiters = platform::KernelObject::kStateOffset + sizeof(uint32_t);
  while (testing_support::GetFile(object).substr(waiters, 4) == std::string(4, '\0') &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const uint32_t before = WakeWord();
  EXPECT_EQ(Ask(child, "unlock"), "unlocked");
  EXPECT_EQ(locked.get(), WAIT_OBJECT_0);
  EXPECT_NE(WakeWord(), before) << "the waiter was not rung for";
}
