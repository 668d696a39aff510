// A member of the product group, in a process of its own, holds a database's file-wide
// lock: root's wait for it ends at its bound or soon after a stop is asked for, with one
// event-log line naming the holder (the look-up given all the time it needs, so that a
// loaded machine does not decide the name), and takes the lock once the member lets go.
// The wait and its line end as well when the member hides behind a crowd of byte locks and
// duplicated descriptors, or holds the lock through a mapping only.
#include "storage/engine/blocks/file_wide_wait.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/share_mode.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_directory.h"
#include "platform/sync/held_episode.h"
#include "platform/sync/root_wait.h"
#include "platform/debug/event_log.h"
#include "storage/engine/blocks/block_file.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A holder look-up's budget and a liveness bound, both generous: the point is that the
// look-up finds a plain holder and the wait ends, not how fast.
constexpr auto kLookUpBudget = 30s;
constexpr auto kMargin = 5s;

std::string KeyOf(const platform::UniqueFd& fd) {
  struct stat st;
  EXPECT_EQ(::fstat(fd.Get(), &st), 0);
  return FileWideLockKey(st.st_dev, st.st_ino);
}

TEST(FileWideWait, AMembersHoldEndsRootsWaitAndNamesTheMember) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  testing_support::TempRoot root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const std::string database = root / "VantyxStorage.db";
  testing_support::PutFile(database, "database");
  ASSERT_EQ(::chmod(database.c_str(), 0666), 0);  // as the group may write it
  const gid_t group = gid_t(testing_support::GroupMember().groups.at(0));
  auto member = testing_support::ChildProcess::Start(
      "member_process_helper", {std::to_string(testing_support::kGroupMemberUid), std::to_string(group)});
  ASSERT_TRUE(member.WaitForLine("ready"));
  ASSERT_TRUE(member.WriteLine("wide " + database));
  const std::string locked = "locked " + std::to_string(member.Pid());
  ASSERT_EQ(member.ReadLine(), locked);

  const platform::UniqueFd fd(::open(database.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  Clock::time_point askAt;
  const struct {
    const char* what;
    std::chrono::milliseconds bound;
    std::chrono::milliseconds stopAfter;
    DWORD error;
    size_t lines;  // event-log lines: one per held episode, not one per wait
  } waits[] = {
      {"the bound passes", 300ms, 600s, platform::ERROR_TIMEOUT, 1},
      {"a stop is asked for", 600s, 200ms, platform::ERROR_CANCELLED, 0},
  };
  for (const auto& wait : waits) {
    SCOPED_TRACE(wait.what);
    const size_t entries = platform::ReadEventLog().size();
    const auto start = Clock::now();
    askAt = start + wait.stopAfter;
    EXPECT_FALSE(TakeFileWideLock(fd.Get(), KeyOf(fd), wait.bound, [&] { return Clock::now() >= askAt; }, kLookUpBudget));
    const auto took = Clock::now() - start;
    EXPECT_EQ(platform::GetLastError(), wait.error);
    EXPECT_LT(took, kLookUpBudget + kMargin);
    if (wait.error == platform::ERROR_TIMEOUT) {
      EXPECT_GE(took, wait.bound);
    }
    const auto log = platform::ReadEventLog();
    ASSERT_EQ(log.size(), entries + wait.lines);
    if (wait.lines == 0) continue;
    EXPECT_EQ(log.back().source, u"VantyxStorage");
    ASSERT_EQ(log.back().strings.size(), 1u);
    const std::u16string holder = platform::Utf8ToUtf16(database + " is locked by process " +
                                                       std::to_string(member.Pid()) + " (user " +
                                                       std::to_string(testing_support::kGroupMemberUid) + ")");
    EXPECT_NE(log.back().strings[0].find(holder), std::u16string::npos) << platform::Utf16ToUtf8(log.back().strings[0]);
  }

  // Root's own bound and the service's stop hold for root; once the member lets go the
  // lock is taken at once.
  member.CloseInput();
  EXPECT_EQ(member.Wait(), 0);
  EXPECT_TRUE(TakeFileWideLock(fd.Get(), KeyOf(fd)));
  platform::UnlockFileWide(fd.Get());

  // Held again after it was free: a new episode, a line again.
  auto again = testing_support::ChildProcess::Start(
      "member_process_helper", {std::to_string(testing_support::kGroupMemberUid), std::to_string(group)});
  ASSERT_TRUE(again.WaitForLine("ready"));
  ASSERT_TRUE(again.WriteLine("wide " + database));
  ASSERT_EQ(again.ReadLine(), "locked " + std::to_string(again.Pid()));
  const size_t entries = platform::ReadEventLog().size();
  EXPECT_FALSE(TakeFileWideLock(fd.Get(), KeyOf(fd), 100ms, [] { return false; }));
  EXPECT_EQ(platform::ReadEventLog().size(), entries + 1);
  again.CloseInput();
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_TRUE(TakeFileWideLock(fd.Get(), KeyOf(fd)));  // ends the episode: none is left open for a later test
  platform::UnlockFileWide(fd.Get());
}

TEST(FileWideWait, AHoldBehindACrowdOrAMappingEndsRootsWaitWithinItsBound) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  testing_support::TempRoot root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const gid_t group = gid_t(testing_support::GroupMember().groups.at(0));
  for (const char* hold : {"crowd", "mapped"}) {
    SCOPED_TRACE(hold);
    const std::string database = root / (std::string(hold) + ".db");
    testing_support::PutFile(database, "database");
    ASSERT_EQ(::chmod(database.c_str(), 0666), 0);
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid), std::to_string(group)});
    ASSERT_TRUE(member.WaitForLine("ready"));
    ASSERT_TRUE(member.WriteLine(std::string(hold) + " wide " + database));
    ASSERT_EQ(member.ReadLine(120s), "locked " + std::to_string(member.Pid()));
    const platform::UniqueFd fd(::open(database.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());

    auto start = Clock::now();
    EXPECT_FALSE(TakeFileWideLock(fd.Get(), KeyOf(fd), 1s, [] { return false; }));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_TIMEOUT);
    EXPECT_LT(Clock::now() - start, 1s + platform::kHolderLookUpBudget + kMargin);

    start = Clock::now();
    const auto askAt = start + 200ms;
    EXPECT_FALSE(TakeFileWideLock(fd.Get(), KeyOf(fd), 600s, [&] { return Clock::now() >= askAt; }));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_CANCELLED);
    EXPECT_LT(Clock::now() - start, platform::kHolderLookUpBudget + kMargin);

    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
    EXPECT_TRUE(TakeFileWideLock(fd.Get(), KeyOf(fd), kMargin, [] { return false; }));
    platform::UnlockFileWide(fd.Get());
  }
}

// A holder the look-up never finds (it holds the lock through a mapping only): the waits
// given up during its hold write one event-log line, whether the bound or a stop ended
// them, and once root took the lock, by its bounded wait or by an ordinary one, the next
// holder's hold writes one again.
TEST(FileWideWait, EachHoldOfAnUnnamedHolderWritesOneLine) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  testing_support::TempRoot root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const gid_t group = gid_t(testing_support::GroupMember().groups.at(0));
  const std::string database = root / "VantyxStorage.db";
  testing_support::PutFile(database, "database");
  ASSERT_EQ(::chmod(database.c_str(), 0666), 0);
  const platform::UniqueFd fd(::open(database.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  ASSERT_FALSE(platform::RootWaitsAreBounded());  // TakeFileWideLock(fd) waits as long as it takes

  // A member holds the lock; two waits given up; it lets go.
  const auto hold = [&] {
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid), std::to_string(group)});
    ASSERT_TRUE(member.WaitForLine("ready"));
    ASSERT_TRUE(member.WriteLine("mapped wide " + database));
    ASSERT_EQ(member.ReadLine(120s), "locked " + std::to_string(member.Pid()));
    const size_t entries = platform::ReadEventLog().size();
    EXPECT_FALSE(TakeFileWideLock(fd.Get(), KeyOf(fd), 100ms, [] { return false; }));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_TIMEOUT);
    const auto askAt = Clock::now() + 100ms;
    EXPECT_FALSE(TakeFileWideLock(fd.Get(), KeyOf(fd), 600s, [&] { return Clock::now() >= askAt; }));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_CANCELLED);
    const auto log = platform::ReadEventLog();
    ASSERT_EQ(log.size(), entries + 1);
    ASSERT_EQ(log.back().strings.size(), 1u);
    EXPECT_NE(log.back().strings[0].find(platform::Utf8ToUtf16(database + " is locked; the wait for it ended")),
              std::u16string::npos)
        << platform::Utf16ToUtf8(log.back().strings[0]);
    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
  };
  const struct {
    const char* taken;
    std::function<bool()> take;
  } takes[] = {
      {"by a bounded wait", [&] { return TakeFileWideLock(fd.Get(), KeyOf(fd), kMargin, [] { return false; }); }},
      {"by an ordinary wait", [&] { return TakeFileWideLock(fd.Get(), KeyOf(fd)); }},
  };
  for (const auto& take : takes) {
    SCOPED_TRACE(take.taken);
    hold();
    ASSERT_TRUE(take.take());
    platform::UnlockFileWide(fd.Get());
    hold();
    ASSERT_TRUE(TakeFileWideLock(fd.Get(), KeyOf(fd)));
    platform::UnlockFileWide(fd.Get());
  }
}

// Whether a wait given up on the lock keyed `key` writes an event-log line: it opens an
// episode, none being open.
bool OpensEpisode(const std::string& key) {
  bool line = false;
  platform::GivenUpWait wait;
  wait.lock = key;
  wait.held = u"held";
  platform::ReportGivenUpWait(
      wait, [](const std::function<bool()>&) { return platform::WaitHolder{}; }, {},
      [](const std::u16string&) {}, [&](const std::u16string&) { line = true; });
  return line;
}

std::string KeyAt(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return FileWideLockKey(st.st_dev, st.st_ino);
}

// The key is taken once, when the file is opened, and stays the descriptor's file's: a
// database moved away, or one another file was put in place of, keeps its key with the
// storage that opened it, the file now at the name gets its own with a storage opened on
// it, and each one's take ends its own file's episode only.
TEST(FileWideWait, EachTakeEndsTheEpisodeOfTheFileItsStorageOpened) {
  testing_support::TempRoot root;
  const std::string name = root / "VantyxStorage.db";
  const std::string aside = root / "aside.db";
  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"moved away, a file made at its name",
       [&] {
         ASSERT_EQ(::rename(name.c_str(), aside.c_str()), 0);
         testing_support::PutFile(name, "another");
       }},
      {"another file renamed over it",
       [&] {
         testing_support::PutFile(aside, "another");
         ASSERT_EQ(::rename(aside.c_str(), name.c_str()), 0);
       }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    testing_support::PutFile(name, "database");
    const std::string opened = KeyAt(name);
    platform::CriticalSection lock;
    platform::AutoLock hold(lock);
    CBlockFile first(lock);
    first.SetStaleHandler([] {});
    ASSERT_TRUE(first.Open(engine_test::OpenFileStream(name, false).Get()));
    change.make();
    const std::string now = KeyAt(name);
    ASSERT_NE(now, opened);
    CBlockFile second(lock);
    second.SetStaleHandler([] {});
    ASSERT_TRUE(second.Open(engine_test::OpenFileStream(name, false).Get()));
    EXPECT_EQ(first.WideLockKey(), opened);
    EXPECT_EQ(second.WideLockKey(), now);

    ASSERT_TRUE(OpensEpisode(opened));
    ASSERT_TRUE(OpensEpisode(now));
    ASSERT_TRUE(first.EnterWide());
    first.LeaveWide();
    EXPECT_FALSE(OpensEpisode(now));  // still open: the first take was of the other file
    EXPECT_TRUE(OpensEpisode(opened));
    ASSERT_TRUE(second.EnterWide());
    second.LeaveWide();
    EXPECT_TRUE(OpensEpisode(now));
    platform::HeldEpisodeEnds(opened);
    platform::HeldEpisodeEnds(now);
    first.Close();
    second.Close();
    ::unlink(aside.c_str());
  }
}

}  // namespace
