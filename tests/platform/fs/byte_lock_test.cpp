// A member of the product group holds a byte root waits for, behind a crowd of byte locks
// and duplicated descriptors, or through a mapping only: root's bounded wait ends at its
// bound or soon after a stop, and the look-up that names the holder ends within its
// budget, whatever it found; once the member has gone the byte is root's.
#include "platform/fs/byte_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/base/last_error.h"
#include "platform/fs/share_mode.h"
#include "platform/fs/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a wait or a look-up may take past its bound: generous, since the point is that it
// ends, not how fast.
constexpr auto kMargin = 5s;

testing_support::ChildProcess StartMember() {
  return testing_support::ChildProcess::Start(
      "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                std::to_string(testing_support::GroupMember().groups.at(0))});
}

TEST(ByteLock, AHoldBehindACrowdOrAMappingEndsRootsWaitAndTheLookUp) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  testing_support::TempRoot root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const struct {
    const char* byteName;
    off_t byte;
  } bytes[] = {{"guard", 0}, {"wide", off_t(platform::kFileWideLockOffset)}};
  for (const char* hold : {"crowd", "mapped"}) {
    for (const auto& b : bytes) {
      SCOPED_TRACE(std::string(hold) + " " + b.byteName);
      const std::string file = root / (std::string(hold) + "-" + b.byteName);
      testing_support::PutFile(file, "held");
      ASSERT_EQ(::chmod(file.c_str(), 0666), 0);  // as the group may write it
      auto member = StartMember();
      ASSERT_TRUE(member.WaitForLine("ready"));
      ASSERT_TRUE(member.WriteLine(std::string(hold) + " " + b.byteName + " " + file));
      ASSERT_EQ(member.ReadLine(120s), "locked " + std::to_string(member.Pid()));
      const platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(fd.Valid());

      auto start = Clock::now();
      EXPECT_FALSE(platform::LockByteWithin(fd.Get(), b.byte, 300ms, {}));
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_TIMEOUT);
      platform::ByteLockHolder holder = platform::FindByteLockHolder(platform::ByteLockSiteOf(fd.Get(), b.byte));
      EXPECT_LT(Clock::now() - start, 300ms + platform::kHolderLookUpBudget + kMargin);
      EXPECT_EQ(holder.file, file);
      if (holder.Named()) {
        EXPECT_EQ(holder.pid, member.Pid());
        EXPECT_EQ(holder.uid, long(testing_support::kGroupMemberUid));
      }

      // A stop ends the wait and cuts the look-up short.
      start = Clock::now();
      const auto askAt = start + 200ms;
      const auto stopAsked = [&] { return Clock::now() >= askAt; };
      EXPECT_FALSE(platform::LockByteWithin(fd.Get(), b.byte, 600s, stopAsked));
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_CANCELLED);
      holder = platform::FindByteLockHolder(platform::ByteLockSiteOf(fd.Get(), b.byte), stopAsked, 600s);
      EXPECT_LT(Clock::now() - start, kMargin);
      EXPECT_FALSE(holder.Named());

      member.CloseInput();
      EXPECT_EQ(member.Wait(), 0);
      EXPECT_TRUE(platform::LockByteWithin(fd.Get(), b.byte, kMargin, {}));
    }
  }
}

// Without a crowd the look-up names the member, whichever way it holds the byte through a
// descriptor.
TEST(ByteLock, TheLookUpNamesAMemberHoldingTheByteThroughADescriptor) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  testing_support::TempRoot root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const std::string file = root / "held";
  testing_support::PutFile(file, "held");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  auto member = StartMember();
  ASSERT_TRUE(member.WaitForLine("ready"));
  ASSERT_TRUE(member.WriteLine("guard " + file));
  ASSERT_EQ(member.ReadLine(), "locked " + std::to_string(member.Pid()));
  const platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  EXPECT_EQ(platform::ByteHeldByOthers(fd.Get(), 0), 1);
  EXPECT_EQ(platform::ByteHeldByOthers(fd.Get(), 1), 0);
  const platform::ByteLockHolder holder = platform::FindByteLockHolder(platform::ByteLockSiteOf(fd.Get(), 0), {}, 60s);
  EXPECT_EQ(holder.pid, member.Pid());
  EXPECT_EQ(holder.uid, long(testing_support::kGroupMemberUid));
  EXPECT_FALSE(platform::FindByteLockHolder(platform::ByteLockSiteOf(fd.Get(), 1), {}, 60s).Named());
  member.CloseInput();
  EXPECT_EQ(member.Wait(), 0);
}

}  // namespace
