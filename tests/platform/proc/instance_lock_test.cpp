#include "platform/proc/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::Ask;
using testing_support::StartReadyHelper;

constexpr char16_t kTitle[] = u"\u5c9a\u5c7f\u574a 8";

TEST(InstanceLock, ASecondProcessIsTurnedAwayUntilTheFirstIsKilled) {
  testing_support::TempRoot root;
  auto first = StartReadyHelper("instance_lock_helper");
  EXPECT_EQ(Ask(first, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8"), "first");
  platform::InstanceLock lock(kTitle);
  EXPECT_FALSE(lock.Acquire());
  auto other = StartReadyHelper("instance_lock_helper");
  EXPECT_EQ(Ask(other, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8"), "second");
  EXPECT_EQ(Ask(other, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A"), "first");  // another title

  first.Kill(9);
  first.Wait();
  EXPECT_TRUE(lock.Acquire());
  EXPECT_EQ(Ask(other, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8"), "second");
  other.CloseInput();
  EXPECT_EQ(other.Wait(), 0);
}

TEST(InstanceLock, TheLockFileIsTheUsersOwnObject) {
  testing_support::TempRoot root;
  const std::string path = platform::InstanceLock::LockPath(kTitle);
  EXPECT_NE(path.find("/u" + std::to_string(geteuid()) + "."), std::string::npos) << path;
  EXPECT_EQ(path.rfind(platform::KernelObjectDirectory() + "/", 0), 0u) << path;  // no runtime folder
  EXPECT_EQ(platform::InstanceLock::LockPath(u""), "");

  // With the user's runtime folder, the names lie in a folder of the user's own there.
  const std::string runtime = root / ("run/user/" + std::to_string(geteuid()));
  ASSERT_TRUE(std::filesystem::create_directories(runtime));
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  EXPECT_EQ(platform::InstanceLock::LockPath(kTitle), runtime + "/vantyx/" + path.substr(path.rfind('/') + 1));
  struct stat st;
  ASSERT_EQ(::lstat((runtime + "/vantyx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The user's own lock file that a looser mode or a second link would let another open is
// made anew before it is locked; a second copy is still refused.
TEST(InstanceLock, TheUsersOwnLooseFileIsMadeAnew) {
  testing_support::TempRoot root;
  const std::string path = platform::InstanceLock::LockPath(kTitle);
  for (const bool secondLink : {false, true}) {
    SCOPED_TRACE(secondLink ? "a second link" : "mode 0666");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (secondLink) {
      ASSERT_EQ(::link(path.c_str(), (path + ".second").c_str()), 0);
    } else {
      ASSERT_EQ(::fchmod(fd, 0666), 0);
    }
    struct stat before;
    ASSERT_EQ(::fstat(fd, &before), 0);
    ::close(fd);
    platform::InstanceLock lock(kTitle);
    EXPECT_TRUE(lock.Acquire());
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    if (secondLink) {
      EXPECT_NE(after.st_ino, before.st_ino);  // the other name keeps the old file
    }
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_nlink, 1u);
    auto other = StartReadyHelper("instance_lock_helper");
    EXPECT_EQ(Ask(other, "acquire \xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8"), "second");
    other.CloseInput();
    EXPECT_EQ(other.Wait(), 0);
    ::unlink((path + ".second").c_str());
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

constexpr char kTitleUtf8[] = "\xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A 8";
constexpr uid_t kUserA = 4343;  // a user of its own in the product group, whose programs start

// The file name of `uid`'s own object of `title` (KernelObjectFileName as that user).
std::string ObjectNameOf(uid_t uid, const std::u16string& title) {
  const std::string own = platform::KernelObjectFileName(title);
  std::string name = "u";
  name += std::to_string(uid);
  name += own.substr(own.find('.'));
  return name;
}

// A start of A's program: a helper process that is A.
ChildProcess StartAsUserA() {
  ChildProcess a = ChildProcess::Start(
      "instance_lock_helper", {std::to_string(kUserA), std::to_string(testing_support::GroupMember().groups[0])});
  EXPECT_TRUE(a.WaitForLine("ready"));
  return a;
}

// What member B leaves at one of A's names, made on B's thread; true when it was made.
struct Plant {
  const char* what;
  std::function<bool(const std::string& path)> make;
  bool hold;  // B's process then holds the file with a shared flock
};

bool MakeFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  const bool made = fd >= 0 && ::fchmod(fd, mode) == 0;
  if (fd >= 0) ::close(fd);
  return made;
}

const Plant kPlants[] = {
    {"nothing", [](const std::string&) { return true; }, false},
    {"an empty 0600 file", [](const std::string& p) { return MakeFile(p, 0600); }, false},
    {"a 0660 file held with flock -s", [](const std::string& p) { return MakeFile(p, 0660); }, true},
    {"a link to a file of B's",
     [](const std::string& p) { return MakeFile(p + ".target", 0666) && ::symlink((p + ".target").c_str(), p.c_str()) == 0; },
     false},
    {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, false},
    {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, false},
};

// Member B plants at A's single-instance name of the transfer program in the shared
// kernel-object folder, where the names lay before and where they still lie for a user
// without a runtime folder, and tries A's runtime folder. No plant keeps A's program from
// starting. With A's runtime folder a second copy of A's is still refused; without it, a
// plant leaves the start unguarded rather than refused.
TEST(InstanceLock, NoMembersPlantKeepsAnotherUsersProgramFromStarting) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as two users";
  const gid_t group = testing_support::GroupMember().groups[0];
  for (const bool runtime : {true, false}) {
    for (const Plant& plant : kPlants) {
      SCOPED_TRACE(std::string(plant.what) + (runtime ? ", A has a runtime folder" : ", A has no runtime folder"));
      testing_support::TempRoot root;
      ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
      ASSERT_GE(platform::OpenKernelObjectDirectory(true), 0);
      const std::string own = root / ("run/user/" + std::to_string(kUserA));
      if (runtime) {
        ASSERT_TRUE(fs::create_directories(own));
        ASSERT_EQ(::chown(own.c_str(), kUserA, group), 0);
        ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
      }
      const std::string shared = platform::KernelObjectDirectory() + "/" + ObjectNameOf(kUserA, kTitle) + ".instance";
      bool planted = false, intoOwn = false;
      ASSERT_TRUE(testing_support::AsGroupMember([&] {
        planted = plant.make(shared);
        if (runtime) intoOwn = plant.make(own + "/" + ObjectNameOf(kUserA, kTitle) + ".instance");
      }));
      ASSERT_TRUE(planted);
      EXPECT_FALSE(intoOwn && std::string(plant.what) != "nothing") << "B reached A's runtime folder";
      std::optional<ChildProcess> member;
      if (plant.hold) {
        member.emplace(ChildProcess::Start("member_process_helper",
                                           {std::to_string(testing_support::kGroupMemberUid), std::to_string(group)}));
        ASSERT_TRUE(member->WaitForLine("ready"));
        ASSERT_EQ(testing_support::Ask(*member, "open " + shared), "held");
      }

      ChildProcess first = StartAsUserA();
      EXPECT_EQ(testing_support::Ask(first, std::string("acquire ") + kTitleUtf8), "first");
      ChildProcess second = StartAsUserA();
      const bool guarded = runtime || std::string(plant.what) == "nothing";
      EXPECT_EQ(testing_support::Ask(second, std::string("acquire ") + kTitleUtf8), guarded ? "second" : "first");
      for (ChildProcess* child : {&first, &second}) {
        child->CloseInput();
        EXPECT_EQ(child->Wait(), 0);
      }
      if (member) {
        member->CloseInput();
        member->Wait();
      }
      if (runtime) {
        EXPECT_EQ(testing_support::OwnerOf(own + "/vantyx/" + ObjectNameOf(kUserA, kTitle) + ".instance"), kUserA);
      }
    }
  }
}

}  // namespace
