#include "common/module/app_data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/debug/event_log.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/set_aside_copy.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class AppDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents = platform::CommonDocumentsFolder();
    fs::create_directories(documents);
  }

  // The folder as text, or "" on failure (with the out-parameter checked untouched).
  std::string Get() {
    WCHAR* marker = reinterpret_cast<WCHAR*>(0x10);
    WCHAR* path = marker;
    if (!GetAppDataFolder(&path)) {
      EXPECT_EQ(path, marker);
      return {};
    }
    std::string text = platform::Utf16ToUtf8(path);
    delete[] path;
    return text;
  }

  static mode_t Mode(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  testing_support::TempRoot root;
  std::string documents;
};

TEST_F(AppDataFolderTest, CreatedOnceThenFound) {
  const std::string expected = documents + "/Vantyx/Orbeam";
  EXPECT_EQ(Get(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(Mode(documents + "/Vantyx"), 03770u);
  EXPECT_EQ(Mode(expected), 03770u);

  // Found again as it is: nothing is created or changed.
  std::ofstream(expected + "/marker") << "x";
  ::chmod(expected.c_str(), 0750);
  EXPECT_EQ(Get(), expected);
  EXPECT_EQ(Mode(expected), 0750u);
  EXPECT_TRUE(fs::exists(expected + "/marker"));
}

TEST_F(AppDataFolderTest, NullOutParameterAndMissingDocumentsFolder) {
  EXPECT_EQ(GetAppDataFolder(nullptr), 0);
  fs::remove_all(documents);
  EXPECT_EQ(Get(), "");
  EXPECT_FALSE(fs::exists(documents));
}

TEST_F(AppDataFolderTest, RefusesLevelsThatAreNotPlainFolders) {
  const std::string elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere + "/Orbeam");

  // A symlink as the first level.
  fs::create_directory_symlink(elsewhere, documents + "/Vantyx");
  EXPECT_EQ(Get(), "");
  fs::remove(documents + "/Vantyx");

  // A symlink as the second level.
  fs::create_directory(documents + "/Vantyx");
  fs::create_directory_symlink(elsewhere + "/Orbeam", documents + "/Vantyx/Orbeam");
  EXPECT_EQ(Get(), "");
  fs::remove(documents + "/Vantyx/Orbeam");

  // A level that anyone may write to.
  ::chmod((documents + "/Vantyx").c_str(), 0777);
  EXPECT_EQ(Get(), "");
  EXPECT_FALSE(fs::exists(documents + "/Vantyx/Orbeam"));
  fs::remove_all(documents + "/Vantyx");

  // A file in place of the first level.
  std::ofstream(documents + "/Vantyx") << "not a folder";
  EXPECT_EQ(Get(), "");
  EXPECT_TRUE(fs::is_regular_file(documents + "/Vantyx"));
}

// A held folder is the one that was checked: a level renamed and replaced by a link
// afterwards changes nothing of where the path leads.
TEST_F(AppDataFolderTest, AHeldFolderStaysTheOneThatWasChecked) {
  CHeldAppDataFolder data, temp;
  ASSERT_TRUE(data.Hold());
  EXPECT_EQ(data.Path().rfind("/proc/self/fd/", 0), 0u) << data.Path();
  const std::string elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere + "/Orbeam");
  fs::rename(documents + "/Vantyx", documents + "/Vantyx.moved");
  fs::create_directory_symlink(elsewhere, documents + "/Vantyx");

  ASSERT_TRUE(temp.HoldChild(data, "Temp"));
  std::ofstream(data.Path() + "/file") << "x";
  std::ofstream(temp.Path() + "/file") << "x";
  EXPECT_TRUE(fs::exists(documents + "/Vantyx.moved/Orbeam/file"));
  EXPECT_TRUE(fs::exists(documents + "/Vantyx.moved/Orbeam/Temp/file"));
  EXPECT_TRUE(fs::is_empty(elsewhere + "/Orbeam"));

  // A new hold walks the levels again, and refuses the link.
  CHeldAppDataFolder again;
  EXPECT_FALSE(again.Hold());
  EXPECT_EQ(again.Path(), "");
}

// As root, at each level of the data folder, what a member B put there before the service:
// root never takes B's folder, empty or not (another user's private folder renamed into
// place, which its owner may be writing into): it is set aside with its owner and mode as
// they were, root makes its own level (root's, the group, 3770), and one event-log line
// names it. B's link or file at the name is set aside the same way.
TEST_F(AppDataFolderTest, AsRootALevelAMemberMadeIsSetAsideNeverTaken) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(documents.c_str(), 0, testing_support::GroupMember().groups[0]), 0);
  ASSERT_EQ(::chmod(documents.c_str(), 02770), 0);
  enum class Planted { EmptyFolder, PrivateFolderWithFiles, Link, File };
  struct Case {
    const char* label;
    const char* level;  // below documents
    Planted planted;
  };
  const Case cases[] = {
      {"Vantyx: B's empty folder", "Vantyx", Planted::EmptyFolder},
      {"Vantyx: B's private folder", "Vantyx", Planted::PrivateFolderWithFiles},
      {"Vantyx: a link", "Vantyx", Planted::Link},
      {"Orbeam: B's empty folder", "Vantyx/Orbeam", Planted::EmptyFolder},
      {"Orbeam: B's private folder", "Vantyx/Orbeam", Planted::PrivateFolderWithFiles},
      {"Orbeam: a link", "Vantyx/Orbeam", Planted::Link},
      {"Temp: B's empty folder", "Vantyx/Orbeam/Temp", Planted::EmptyFolder},
      {"Temp: B's private folder", "Vantyx/Orbeam/Temp", Planted::PrivateFolderWithFiles},
      {"Temp: a link", "Vantyx/Orbeam/Temp", Planted::Link},
      {"Vantyx: B's file", "Vantyx", Planted::File},
      {"Temp: B's file", "Vantyx/Orbeam/Temp", Planted::File},
  };
  const std::string elsewhere = root / "elsewhere";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(documents + "/Vantyx");
    for (const auto& entry : fs::directory_iterator(documents)) fs::remove_all(entry.path());  // set aside before
    fs::remove_all(elsewhere);
    const std::string level = documents + "/" + c.level;
    fs::create_directories(fs::path(level).parent_path());  // root's levels above it
    for (fs::path up = fs::path(level).parent_path(); up != fs::path(documents); up = up.parent_path())
      ASSERT_EQ(::chmod(up.c_str(), 02770), 0);
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      switch (c.planted) {
        case Planted::EmptyFolder:
          ASSERT_EQ(::mkdir(level.c_str(), 0700), 0);
          break;
        case Planted::PrivateFolderWithFiles:
          ASSERT_EQ(::mkdir(level.c_str(), 0700), 0);
          testing_support::PutFile(level + "/A's letter", "private");
          break;
        case Planted::Link:
          ASSERT_EQ(::symlink(elsewhere.c_str(), level.c_str()), 0);
          break;
        case Planted::File:
          testing_support::PutFile(level, "B's");
          break;
      }
    }));
    const size_t logged = platform::ReadEventLog().size();
    struct stat before;
    ASSERT_EQ(::lstat(level.c_str(), &before), 0);

    CHeldAppDataFolder data, temp;
    const bool held = data.Hold() && temp.HoldChild(data, "Temp");
    struct stat after;
    ASSERT_EQ(::lstat(level.c_str(), &after), 0);
    const auto entries = platform::ReadEventLog();
    ASSERT_EQ(entries.size(), logged + 1);
    const std::string line = platform::Utf16ToUtf8(entries.back().strings.back());
    EXPECT_NE(line.find(level), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(held);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 03770u);
    EXPECT_NE(after.st_ino, before.st_ino);
    const std::string aside = testing_support::SetAsideCopy(level);
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(line.find(fs::path(aside).filename().string()), std::string::npos) << line;
    struct stat kept;
    ASSERT_EQ(::lstat(aside.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(kept.st_uid, before.st_uid);
    EXPECT_EQ(kept.st_mode, before.st_mode);
    if (!S_ISDIR(before.st_mode)) continue;
    // The owner goes on writing into its folder; root's level holds none of it.
    bool wrote = false;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      testing_support::PutFile(aside + "/more", "private");
      wrote = testing_support::Exists(aside + "/more");
    }));
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(testing_support::Exists(level + "/more"));
  }
}

// As root, a member B who makes a folder at a level again and again, in a loop, while root
// sets B's folder aside: root's level is still held every time, root's with the group and
// 3770, and none of B's folders is taken.
TEST_F(AppDataFolderTest, AsRootALevelIsHeldWhileAMemberKeepsMakingFoldersAtItsName) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(documents.c_str(), 0, testing_support::GroupMember().groups[0]), 0);
  ASSERT_EQ(::chmod(documents.c_str(), 03770), 0);
  CHeldAppDataFolder data;
  ASSERT_TRUE(data.Hold());
  const std::string temp = documents + "/Vantyx/Orbeam/Temp";
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    EXPECT_TRUE(testing_support::AsGroupMember([&] {
      while (!stop) (void)::mkdir(temp.c_str(), 0700);
    }));
  });
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    struct stat st {};
    while (::lstat(temp.c_str(), &st) != 0 || st.st_uid == 0) {
      if (st.st_uid == 0) (void)::rmdir(temp.c_str());
    }
    CHeldAppDataFolder held;
    struct stat level {};
    if (!held.HoldChild(data, "Temp") || ::stat(held.Path().c_str(), &level) != 0) {
      ADD_FAILURE() << "the level was not held";
      break;  // the racer is stopped below
    }
    EXPECT_EQ(level.st_uid, 0u);
    EXPECT_EQ(level.st_mode & 07777, 03770u);
  }
  stop = true;
  racer.join();
  for (const auto& entry : fs::directory_iterator(documents + "/Vantyx/Orbeam")) {
    if (entry.path().filename().string().rfind(".set-aside-Temp-", 0) == 0) {
      EXPECT_EQ(testing_support::OwnerOf(entry.path()), testing_support::kGroupMemberUid);
    }
    EXPECT_NE(entry.path().filename().string().rfind(".level-", 0), 0u) << entry.path();
  }
}

TEST_F(AppDataFolderTest, TwoProcessesCreatingAtOnceBothSucceed) {
  using testing_support::ChildProcess;
  ChildProcess a = ChildProcess::Start("app_data_folder_helper");
  ChildProcess b = ChildProcess::Start("app_data_folder_helper");
  ASSERT_TRUE(a.WaitForLine("ready"));
  ASSERT_TRUE(b.WaitForLine("ready"));
  const std::string expected = "ok " + documents + "/Vantyx/Orbeam";
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(documents + "/Vantyx");
    ASSERT_TRUE(a.WriteLine("go"));
    ASSERT_TRUE(b.WriteLine("go"));
    EXPECT_EQ(a.ReadLine().value_or("none"), expected) << round;
    EXPECT_EQ(b.ReadLine().value_or("none"), expected) << round;
  }
  a.CloseInput();
  b.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
}

}  // namespace

// As root, the levels are sticky (also one an earlier version made without it): a member B
// makes files of its own in them, but removes or renames none of root's, so root's
// database, its log, the update folder and the levels themselves stay in place.
TEST_F(AppDataFolderTest, AsRootAMemberCannotRemoveOrRenameRootsFilesAtAnyLevel) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const gid_t group = testing_support::GroupMember().groups[0];
  ASSERT_EQ(::chown(documents.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(documents.c_str(), 03770), 0);
  const std::string vantyx = documents + "/Vantyx", orbeam = vantyx + "/Orbeam", temp = orbeam + "/Temp";
  ASSERT_EQ(::mkdir(vantyx.c_str(), 02770), 0);  // an earlier version's level, not sticky
  ASSERT_EQ(::chown(vantyx.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(vantyx.c_str(), 02770), 0);
  CHeldAppDataFolder data, held;
  ASSERT_TRUE(data.Hold());
  ASSERT_TRUE(held.HoldChild(data, "Temp"));
  for (const std::string& level : {vantyx, orbeam, temp}) EXPECT_EQ(Mode(level), 03770u) << level;
  const std::string autoUpdate = orbeam + "/AutoUpdate";
  ASSERT_EQ(::mkdir(autoUpdate.c_str(), 0700), 0);
  ASSERT_EQ(::chown(autoUpdate.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(autoUpdate.c_str(), 02750), 0);
  for (const std::string& file : {orbeam + "/VantyxStorage.db", orbeam + "/VantyxStorage.db-redo",
                                  temp + "/VantyxStorage.db"}) {
    testing_support::PutFile(file, "root's");
    ASSERT_EQ(::chown(file.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
  }
  const std::string targets[] = {vantyx, orbeam, temp, orbeam + "/VantyxStorage.db", orbeam + "/VantyxStorage.db-redo",
                                 autoUpdate, temp + "/VantyxStorage.db"};
  enum class Attack { Remove, RenameAway, RenameOver };
  for (const std::string& target : targets) {
    for (const Attack attack : {Attack::Remove, Attack::RenameAway, Attack::RenameOver}) {
      SCOPED_TRACE(target + (attack == Attack::Remove ? ": removed" : attack == Attack::RenameAway ? ": renamed away"
                                                                                                  : ": replaced"));
      const std::string parent = fs::path(target).parent_path();
      const bool folder = fs::is_directory(target);
      int rc = 0, error = 0;
      ASSERT_TRUE(testing_support::AsGroupMember([&] {
        const std::string own = parent + "/B's";
        if (attack == Attack::RenameOver) {
          rc = folder ? ::mkdir(own.c_str(), 0770) : (testing_support::PutFile(own, "B's"), 0);
        }
        if (rc == 0) {
          rc = attack == Attack::Remove       ? (folder ? ::rmdir(target.c_str()) : ::unlink(target.c_str()))
               : attack == Attack::RenameAway ? ::rename(target.c_str(), (parent + "/away").c_str())
                                              : ::rename(own.c_str(), target.c_str());
          error = errno;
        }
        if (attack == Attack::RenameOver) {
          EXPECT_EQ(folder ? ::rmdir(own.c_str()) : ::unlink(own.c_str()), 0);  // its own: B may
        }
      }));
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(error, EPERM);
      EXPECT_EQ(testing_support::OwnerOf(target), 0u);
    }
  }
  EXPECT_EQ(testing_support::GetFile(orbeam + "/VantyxStorage.db"), "root's");
  EXPECT_EQ(testing_support::GetFile(orbeam + "/VantyxStorage.db-redo"), "root's");
}
