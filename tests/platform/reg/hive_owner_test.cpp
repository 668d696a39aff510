// The registry folder as the root service meets it: every member of the product group may
// add files there. Run as root, with user 65534 as A, the user whose own hive holds the
// account's key, and uid 4242 as B, a member of the group who plants files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/reg/hive_file.h"
#include "platform/reg/hive_watch.h"
#include "platform/reg/registry.h"
#include "tests/platform/reg/hive_user.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/set_aside_copy.h"
#include "tests/support/temp_root.h"

namespace {

using platform::RegistryKey;
using platform::hive::RegNode;
using testing_support::kGroupMemberUid;

using hive_test::kAccountKey;
using hive_test::kNobody;
using hive_test::StartA;

// Hive bytes that hold the account's key with a cached password.
std::string AccountHive() {
  RegNode root;
  RegNode* node = &root;
  for (const char16_t* name : {u"Software", u"Vantyx", u"Login", u"a@example.com"}) {
    node->keys.push_back(std::make_unique<RegNode>());
    node = node->keys.back().get();
    node->name = name;
  }
  node->values.push_back(platform::hive::RegValue{u"PasswordCached", platform::REG_SZ, std::string("s\0\0\0", 4)});
  return platform::hive::EncodeHive(root);
}

class HiveOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as other users";
    m_a = testing_support::UserName(kNobody);
    if (m_a.empty()) GTEST_SKIP() << "no user 65534";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // B may walk to the registry folder
    ASSERT_TRUE(platform::hive::MakeRegistryFolder());
  }

  // The account's hive at `user`'s name, owned by `uid` with `mode`.
  std::string PutHive(const std::string& user, uid_t uid, mode_t mode) {
    const std::string path = platform::RegistryHivePath(user);
    testing_support::PutFile(path, AccountHive());
    EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // B's own file in the registry folder.
  bool PlantAsB(const std::string& path, const std::string& bytes) {
    return testing_support::AsGroupMember([&] { testing_support::PutFile(path, bytes); }) &&
           testing_support::OwnerOf(path) == kGroupMemberUid;
  }

  void EmptyFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(platform::RegistryFolder()))
      std::filesystem::remove(entry.path());
  }

  testing_support::TempRoot m_root;
  std::string m_a;  // user 65534's name
};

TEST_F(HiveOwnerTest, TheAccountsKeyIsTakenOnlyFromItsUsersOwnHive) {
  struct Case {
    const char* label;
    bool rootName;  // the hive is named for root instead of A
    uid_t owner;
    mode_t mode;
    bool secondLink;
    bool rootHiveToo;  // root's own hive holds the key as well
    std::vector<uid_t> holders;
    bool setAside;  // not its user's own hive: root's scan moves it out of the way
  };
  const Case cases[] = {
      {"A's own hive", false, kNobody, 0600, false, false, {kNobody}, false},
      {"named for A, owned by B", false, kGroupMemberUid, 0600, false, false, {}, true},
      {"named for A, with a second link", false, kNobody, 0600, true, false, {}, true},
      {"named for A, group-writable", false, kNobody, 0660, false, false, {}, true},
      {"named for A, writable by others", false, kNobody, 0602, false, false, {}, true},
      {"named for A, owned by root", false, 0, 0600, false, false, {}, true},
      {"named for root, owned by B", true, kGroupMemberUid, 0600, false, false, {}, true},
      {"A's own and root's own", false, kNobody, 0600, false, true, {0, kNobody}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = PutHive(c.rootName ? platform::CurrentRegistryUser() : m_a, c.owner, c.mode);
    if (c.secondLink) {
      ASSERT_EQ(::link(path.c_str(), (platform::RegistryFolder() + "/second").c_str()), 0);
    }
    if (c.rootHiveToo) PutHive(platform::CurrentRegistryUser(), 0, 0600);
    const std::string before = testing_support::GetFile(path);

    std::vector<uint32_t> holders;
    ASSERT_EQ(platform::FindKeyHolders(kAccountKey, &holders), 0);
    std::sort(holders.begin(), holders.end());
    EXPECT_EQ(holders, std::vector<uint32_t>(c.holders.begin(), c.holders.end()));

    RegistryKey key;
    const LONG opened = RegistryKey::OpenOwned(kAccountKey, platform::KEY_ALL_ACCESS, &key);
    if (c.holders.size() == 1) {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(key.DeleteValue(u"PasswordCached"), 0);
      EXPECT_EQ(key.SetString(u"IsPassWordChange", u"N"), 0);
      struct stat st;
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_NE(testing_support::GetFile(path), before);
    } else {
      EXPECT_EQ(opened, c.holders.empty() ? LONG(platform::ERROR_FILE_NOT_FOUND) : LONG(platform::ERROR_ACCESS_DENIED));
      EXPECT_FALSE(key.IsOpen());
      const std::string kept = c.setAside ? testing_support::SetAsideCopy(path) : path;
      EXPECT_EQ(testing_support::GetFile(kept), before);
      if (c.setAside && c.rootName) {
        EXPECT_FALSE(testing_support::Exists(path));
      } else if (c.setAside) {
        // A's own empty hive took the name in the step that set the plant aside.
        EXPECT_EQ(testing_support::OwnerOf(path), kNobody);
        EXPECT_EQ(testing_support::GetFile(path), platform::hive::EncodeHive(platform::hive::RegNode{}));
      }
    }
    EmptyFolder();
  }
}

// A key found in A's own hive reads and writes that hive only while its file is still A's.
TEST_F(HiveOwnerTest, AKeyFromTheOwnersHiveStopsWhenTheFileIsNoLongerTheirs) {
  const std::string path = PutHive(m_a, kNobody, 0600);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::OpenOwned(kAccountKey, platform::KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(::chown(path.c_str(), kGroupMemberUid, kGroupMemberUid), 0);
  const std::string before = testing_support::GetFile(path);
  DWORD size = 0;
  EXPECT_EQ(key.QueryValue(u"PasswordCached", nullptr, nullptr, &size), LONG(platform::ERROR_ACCESS_DENIED));
  EXPECT_EQ(key.SetString(u"IsPassWordChange", u"N"), LONG(platform::ERROR_ACCESS_DENIED));
  EXPECT_EQ(testing_support::GetFile(path), before);
}

// B plants a hive, lets the service read it and takes it away (or puts another in its
// place) before the service writes it back: the save fails and leaves no hive of root's.
TEST_F(HiveOwnerTest, AHiveWhoseFileWentSinceItWasReadIsNotMadeAgain) {
  struct Case {
    const char* label;
    bool rootName;
    bool plantAgain;
  };
  const Case cases[] = {
      {"root's name, removed", true, false},
      {"A's name, removed", false, false},
      {"root's name, planted again", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string user = c.rootName ? platform::CurrentRegistryUser() : m_a;
    const std::string path = platform::RegistryHivePath(user);
    ASSERT_TRUE(PlantAsB(path, AccountHive()));

    RegNode root;
    platform::hive::HiveSource read;
    ASSERT_EQ(platform::hive::LoadHive(user, &root, platform::hive::HiveCheck::None, &read), 0);
    ASSERT_TRUE(testing_support::AsGroupMember([&] { ASSERT_EQ(::unlink(path.c_str()), 0); }));
    if (c.plantAgain) {
      ASSERT_TRUE(PlantAsB(path, "B's other bytes"));
    }

    EXPECT_EQ(platform::hive::SaveHive(user, root, &read), LONG(platform::ERROR_KEY_DELETED));
    if (c.plantAgain) {
      EXPECT_EQ(testing_support::OwnerOf(path), kGroupMemberUid);
      EXPECT_EQ(testing_support::GetFile(path), "B's other bytes");
    } else {
      EXPECT_FALSE(testing_support::Exists(path));
    }
    for (const auto& entry : std::filesystem::directory_iterator(platform::RegistryFolder()))
      EXPECT_EQ(entry.path(), path) << "left behind";
    EmptyFolder();
  }
}

// The folder is sticky: B adds and removes its own files, never another's.
TEST_F(HiveOwnerTest, AMemberCannotRemoveOrReplaceAnotherUsersHive) {
  struct stat folder;
  ASSERT_EQ(::stat(platform::RegistryFolder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, mode_t(03770));

  const std::string aHive = PutHive(m_a, kNobody, 0600);
  const std::string rootHive = PutHive(platform::CurrentRegistryUser(), 0, 0600);
  const std::string planted = platform::RegistryFolder() + "/planted";
  ASSERT_TRUE(PlantAsB(planted, AccountHive()));
  struct Case {
    const char* label;
    std::function<int()> attack;
    bool succeeds;
  };
  const Case cases[] = {
      {"remove A's hive", [&] { return ::unlink(aHive.c_str()); }, false},
      {"remove root's hive", [&] { return ::unlink(rootHive.c_str()); }, false},
      {"rename over A's hive", [&] { return ::rename(planted.c_str(), aHive.c_str()); }, false},
      {"rename A's hive away", [&] { return ::rename(aHive.c_str(), (planted + "2").c_str()); }, false},
      {"remove B's own file", [&] { return ::unlink(planted.c_str()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int rc = 0;
    int err = 0;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      rc = c.attack();
      err = errno;
    }));
    EXPECT_EQ(rc == 0, c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(err, EPERM);
    }
  }
  EXPECT_EQ(testing_support::OwnerOf(aHive), kNobody);
  EXPECT_EQ(testing_support::GetFile(aHive), AccountHive());
  EXPECT_EQ(testing_support::OwnerOf(rootHive), 0u);
}

}  // namespace

// B puts a lock file at A's lock's name and holds it: root's writer takes the file away
// instead of waiting for B, and the lock it makes is A's own, which B cannot open.
TEST_F(HiveOwnerTest, ALockPlantedByAMemberNeitherHoldsNorStallsTheHive) {
  const std::string lockPath = platform::RegistryHivePath(m_a) + ".lock";
  ASSERT_TRUE(PlantAsB(lockPath, ""));
  ASSERT_EQ(::chmod(lockPath.c_str(), 0644), 0);
  platform::UniqueFd held(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.Valid());
  ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);

  PutHive(m_a, kNobody, 0600);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::OpenOwned(kAccountKey, platform::KEY_ALL_ACCESS, &key), 0);
  EXPECT_EQ(key.SetString(u"IsPassWordChange", u"N"), 0);

  struct stat st;
  ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
  int err = 0;
  ASSERT_TRUE(testing_support::AsGroupMember([&] {
    if (::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC) < 0) err = errno;
  }));
  EXPECT_EQ(err, EACCES);
}

// The scan reads the folder once: a hive name that B adds or removes while the hives are
// read one by one neither hides a holder nor shows one twice. A (65534) and a second
// local user C (uid 1) both hold the key, so the look-up must see two holders.
TEST_F(HiveOwnerTest, AHiveNameComingAndGoingDuringTheScanChangesNoHolder) {
  const std::string c = testing_support::UserName(1);
  if (c.empty()) GTEST_SKIP() << "no user 1";
  PutHive(m_a, kNobody, 0600);
  PutHive(c, 1, 0600);
  const std::string toggled = platform::RegistryHivePath("aaa");  // sorts before both
  for (const bool presentAtStart : {false, true}) {
    SCOPED_TRACE(presentAtStart ? "aaa.hive there at the start" : "aaa.hive missing at the start");
    if (presentAtStart) {
      ASSERT_TRUE(PlantAsB(toggled, ""));
    }
    const auto toggle = [&] {
      ASSERT_TRUE(testing_support::AsGroupMember([&] {
        if (::unlink(toggled.c_str()) != 0) testing_support::PutFile(toggled, "");
      }));
    };
    std::vector<uint32_t> holders;
    ASSERT_EQ(platform::FindKeyHolders(kAccountKey, &holders, toggle), 0);
    std::sort(holders.begin(), holders.end());
    EXPECT_EQ(holders, (std::vector<uint32_t>{1, kNobody}));
    std::filesystem::remove(toggled);
  }
}

// B plants a hive or a lock at A's name before A's first write. A's own program does not
// read B's values as its own; root's next look-up sets B's files aside, and then A's
// first write succeeds and A reads back what it wrote.
TEST_F(HiveOwnerTest, AHiveOrLockPlantedAtAUsersNameIsNotThatUsers) {
  struct Case {
    const char* label;
    bool hive;
    bool lock;
  };
  const Case cases[] = {
      {"a hive", true, false},
      {"a lock", false, true},
      {"a hive and a lock", true, true},
  };
  const std::string hivePath = platform::RegistryHivePath(m_a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.hive) {
      ASSERT_TRUE(PlantAsB(hivePath, AccountHive()));
    }
    if (c.lock) {
      ASSERT_TRUE(PlantAsB(hivePath + ".lock", ""));
    }
    auto a = StartA();
    ASSERT_TRUE(a.WaitForLine("ready"));
    a.WriteLine("read Software\\Vantyx\\Login\\a@example.com PasswordCached");
    EXPECT_EQ(a.ReadLine(), "none " + std::to_string(platform::ERROR_FILE_NOT_FOUND));

    std::vector<uint32_t> holders;  // root's look-up
    ASSERT_EQ(platform::FindKeyHolders(kAccountKey, &holders), 0);
    EXPECT_TRUE(holders.empty());

    a.WriteLine("write Software\\Vantyx Mine yes");
    EXPECT_EQ(a.ReadLine(), "ok");
    a.WriteLine("read Software\\Vantyx Mine");
    EXPECT_EQ(a.ReadLine(), "value yes");
    a.CloseInput();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(testing_support::OwnerOf(hivePath), kNobody);
    EmptyFolder();
  }
}

// B takes first every name the set-aside could be given by a count (".set-aside-<name>-0"
// to "-99" for A's hive and lock) and fills the folder with files of hive names: root's
// look-up still sets B's hive and lock aside, under names B could not know, with A's own
// entries in their place, and then A's first write succeeds.
TEST_F(HiveOwnerTest, APlantIsSetAsideWhateverNamesAMemberTookFirst) {
  const std::string hivePath = platform::RegistryHivePath(m_a);
  const std::string folderPath = platform::RegistryFolder();
  const std::string hiveName = std::filesystem::path(hivePath).filename().string();
  bool planted = true;
  ASSERT_TRUE(testing_support::AsGroupMember([&] {
    for (const std::string& name : {hiveName, hiveName + ".lock"}) {
      for (int n = 0; n < 100; ++n) {
        const std::string taken = folderPath + "/.set-aside-" + name + "-" + std::to_string(n);
        planted = planted && platform::UniqueFd(::open(taken.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)).Valid();
      }
    }
    for (int i = 0; i < 2000; ++i) {
      const std::string other = folderPath + "/b" + std::to_string(i) + ".hive";
      planted = planted && platform::UniqueFd(::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)).Valid();
    }
  }));
  ASSERT_TRUE(planted);
  ASSERT_TRUE(PlantAsB(hivePath, AccountHive()));
  ASSERT_TRUE(PlantAsB(hivePath + ".lock", ""));

  std::vector<uint32_t> holders;
  ASSERT_EQ(platform::FindKeyHolders(kAccountKey, &holders), 0);
  EXPECT_TRUE(holders.empty());
  // A's own entries took the names in the same step.
  EXPECT_EQ(testing_support::OwnerOf(hivePath), kNobody);
  EXPECT_EQ(testing_support::OwnerOf(hivePath + ".lock"), kNobody);
  const std::string hiveAside = testing_support::SetAsideCopy(hivePath);
  ASSERT_FALSE(hiveAside.empty());
  EXPECT_EQ(testing_support::GetFile(hiveAside), AccountHive());
  EXPECT_FALSE(testing_support::SetAsideCopy(hivePath + ".lock").empty());

  auto a = StartA();
  ASSERT_TRUE(a.WaitForLine("ready"));
  a.WriteLine("write Software\\Vantyx Mine yes");
  EXPECT_EQ(a.ReadLine(), "ok");
  a.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(testing_support::OwnerOf(hivePath), kNobody);
}

// Root's watch runs (as in the service): B plants a hive, a lock or both at A's names, and
// A's first write succeeds at once, with no look-up of root's in between; B's bytes are
// kept aside. A plant made before the watch starts is set aside by its start.
TEST_F(HiveOwnerTest, WithRootsWatchAUsersFirstWriteSucceedsWhileAPlantSitsAtItsName) {
  const std::string hivePath = platform::RegistryHivePath(m_a);
  struct Case {
    const char* label;
    bool hive;
    bool lock;
    bool beforeTheWatch;
  };
  const Case cases[] = {
      {"a hive", true, false, false},
      {"a lock", false, true, false},
      {"a hive and a lock", true, true, false},
      {"a hive and a lock before the watch", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EmptyFolder();
    const auto plant = [&] {
      ASSERT_TRUE(testing_support::AsGroupMember([&] {
        if (c.hive) testing_support::PutFile(hivePath, AccountHive());
        if (c.lock) testing_support::PutFile(hivePath + ".lock", "B's");
      }));
    };
    if (c.beforeTheWatch) plant();
    platform::hive::ForeignHiveWatch watch;
    ASSERT_TRUE(watch.Start());
    if (!c.beforeTheWatch) plant();
    auto a = StartA();
    ASSERT_TRUE(a.WaitForLine("ready"));
    a.WriteLine("write Software\\Vantyx Mine yes");
    EXPECT_EQ(a.ReadLine(), "ok");
    a.WriteLine("read Software\\Vantyx Mine");
    EXPECT_EQ(a.ReadLine(), "value yes");
    a.CloseInput();
    EXPECT_EQ(a.Wait(), 0);
    watch.Stop();
    EXPECT_EQ(testing_support::OwnerOf(hivePath), kNobody);
    if (c.hive) {
      const std::string aside = testing_support::SetAsideCopy(hivePath);
      ASSERT_FALSE(aside.empty());
      EXPECT_EQ(testing_support::GetFile(aside), AccountHive());
      EXPECT_EQ(testing_support::OwnerOf(aside), kGroupMemberUid);
    }
    if (c.lock) {
      const std::string aside = testing_support::SetAsideCopy(hivePath + ".lock");
      ASSERT_FALSE(aside.empty());
      EXPECT_EQ(testing_support::GetFile(aside), "B's");
    }
  }
}

// Without root's watch, a plant at A's name still fails A's write, after A waited for it
// to go, as before.
TEST_F(HiveOwnerTest, WithoutRootsWatchAUsersWriteWaitsBoundedThenFails) {
  const std::string hivePath = platform::RegistryHivePath(m_a);
  ASSERT_TRUE(PlantAsB(hivePath, AccountHive()));
  auto a = StartA();
  ASSERT_TRUE(a.WaitForLine("ready"));
  a.WriteLine("write Software\\Vantyx Mine yes");
  EXPECT_NE(a.ReadLine(), "ok");
  a.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(testing_support::OwnerOf(hivePath), kGroupMemberUid);
}

// HKEY_USERS as the service reads it for each user takes a hive only from a file that is
// its user's own, as a user's own reads do: B's file at another user's name (or at a name
// no user has), and A's hive with a second link or writable by others, read as access
// denied and keep their bytes. A uid without a passwd name has its hive at "uid<N>".
TEST_F(HiveOwnerTest, TheServicesUsersKeyReadsOnlyEachUsersOwnHive) {
  const std::string bName = platform::hive::HiveUserName(kGroupMemberUid);
  struct Case {
    const char* label;
    std::string user;  // the hive's name
    uid_t owner;
    mode_t mode;
    bool secondLink;
    bool read;
  };
  const Case cases[] = {
      {"A's own hive", m_a, kNobody, 0600, false, true},
      {"B's own hive", bName, kGroupMemberUid, 0600, false, true},
      {"named for A, owned by B", m_a, kGroupMemberUid, 0600, false, false},
      {"named for root, owned by B", platform::CurrentRegistryUser(), kGroupMemberUid, 0600, false, false},
      {"a name no user has, B's", "no-such-user", kGroupMemberUid, 0600, false, false},
      {"named for another uid, B's", platform::hive::HiveUserName(kGroupMemberUid + 1), kGroupMemberUid, 0600, false,
       false},
      {"A's, with a second link", m_a, kNobody, 0600, true, false},
      {"A's, group-writable", m_a, kNobody, 0660, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = PutHive(c.user, c.owner, c.mode);
    if (c.secondLink) {
      ASSERT_EQ(::link(path.c_str(), (platform::RegistryFolder() + "/second").c_str()), 0);
    }
    const std::string before = testing_support::GetFile(path);
    RegistryKey key;
    const LONG opened = RegistryKey::UsersOwnHives().Open((platform::Utf8ToUtf16(c.user) + u"\\" + kAccountKey).c_str(),
                                                          platform::KEY_ALL_ACCESS, &key);
    if (c.read) {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(key.DeleteValue(u"PasswordCached"), 0);
      EXPECT_EQ(testing_support::OwnerOf(path), c.owner);
    } else {
      EXPECT_EQ(opened, LONG(platform::ERROR_ACCESS_DENIED));
      EXPECT_EQ(key.DeleteValue(u"PasswordCached"), LONG(platform::ERROR_INVALID_HANDLE));
      EXPECT_EQ(testing_support::GetFile(path), before);
    }
    EmptyFolder();
  }
}
