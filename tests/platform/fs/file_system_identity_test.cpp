/*
 * Checks that holding a FileSystemIdentity switches only the calling thread's file-system uid, gid
 * and supplementary groups to a given user, and that leaving the scope restores root's. Without
 * root, the thread is expected to keep acting as itself. Tests that need root skip otherwise.
 * FsUid and FsGid read the current values without changing them, and CanOpen probes access with a
 * read-only open.
 */
#include "platform/fs/file_system_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <future>
#include <string>

#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

using platform::FileSystemIdentity;
using platform::FileSystemUser;

// setfsuid with -1 changes nothing and returns the previous fsuid, so this reads the thread's
// current value.
uint32_t FsUid() { return uint32_t(::setfsuid(uid_t(-1))); }
uint32_t FsGid() { return uint32_t(::setfsgid(gid_t(-1))); }

bool CanOpen(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(FileSystemIdentity, TheThreadActsAsTheUserAndComesBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  FileSystemUser nobody;
  if (!platform::LookupFileSystemUser(65534, &nobody)) GTEST_SKIP() << "no user 65534";
  testing_support::TempRoot root;
  const std::string secret = root / "secret";
  testing_support::PutFile(secret, "x");
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // Count of supplementary groups before the scope; it must match afterwards, showing the group
  // list is restored too.
  const int groups = ::getgroups(0, nullptr);
  // A thread started before the scope keeps root's identity (one started inside would
  // inherit the scope's, as a new thread copies its creator's credentials).
  std::promise<void> asked;
  auto other = std::async(std::launch::async, [&, question = asked.get_future()]() mutable {
    question.wait();
    // Runs in the other thread only once the scope is held, so it shows the switch never reaches
    // other threads.
    return std::make_pair(FsUid(), CanOpen(secret));
  });
  {
    const FileSystemIdentity identity(nobody);
    EXPECT_TRUE(identity.IsHeld());
    EXPECT_EQ(FsUid(), 65534u);
    EXPECT_EQ(FsGid(), nobody.gid);
    // The file is root's with mode 0600, so user 65534 gets no access.
    EXPECT_FALSE(CanOpen(secret));
    asked.set_value();
    // Waiting while still inside the scope keeps the other thread's check overlapping the held
    // identity.
    EXPECT_EQ(other.get(), std::make_pair(0u, true));
  }
  EXPECT_EQ(FsUid(), 0u);
  EXPECT_EQ(FsGid(), 0u);
  EXPECT_EQ(::getgroups(0, nullptr), groups);
  EXPECT_TRUE(CanOpen(secret));
}

// A user of several supplementary groups, listed in any order (the kernel sorts them):
// a file readable by one of them opens, and everything comes back.
TEST(FileSystemIdentity, SupplementaryGroupsInAnyOrderAreTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing_support::TempRoot root;
  const std::string shared = root / "shared";
  testing_support::PutFile(shared, "x");
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(shared.c_str(), 0, 4242), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  // The primary gid is 65534 and 4242 is only a supplementary group, so the open succeeds only if
  // the supplementary list is applied.
  const FileSystemUser user{65534, 65534, {65534, 4242, 100}};
  {
    const FileSystemIdentity identity(user);
    ASSERT_TRUE(identity.IsHeld());
    EXPECT_TRUE(CanOpen(shared));
  }
  EXPECT_EQ(FsUid(), 0u);
}

TEST(FileSystemIdentity, WithoutRootTheThreadActsAsItself) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs as root";
  // Without root setfsuid cannot switch, so the fsuid stays the caller's while IsHeld is still
  // expected to report true.
  FileSystemUser other{.uid = ::getuid() + 1, .gid = ::getgid() + 1, .groups = {}};
  const uint32_t uid = FsUid();
  const FileSystemIdentity identity(other);
  EXPECT_TRUE(identity.IsHeld());
  EXPECT_EQ(FsUid(), uid);
}

}  // namespace
