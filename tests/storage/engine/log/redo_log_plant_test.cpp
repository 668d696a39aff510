// What a member leaves at the redo log's name while the log is absent: every member's
// open fails on it while it lies there, root's open sets it aside with one event-log line
// and makes a new log, and every member's storage works again. A whole log stays; it and
// the database become root's at root's open, whoever made them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/debug/event_log.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"
#include "tests/support/plant_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace engine_test;

constexpr uid_t kOtherMember = 65534;

class RedoLogPlantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as members of the product group";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(m_data.c_str(), 0770), 0);
    ASSERT_EQ(::chown(m_data.c_str(), 0, Group()), 0);  // as the install makes the data folder
    ASSERT_EQ(::chmod(m_data.c_str(), 03770), 0);
    ASSERT_NO_FATAL_FAILURE(CreateFileWithBlock(m_path, Bytes(8, 0x11), &m_block));
    ASSERT_EQ(::chown(m_path.c_str(), 0, Group()), 0);
    ASSERT_EQ(::chmod(m_path.c_str(), 0660), 0);
  }

  static gid_t Group() { return testing_support::GroupMember().groups.at(0); }

  // A lock scope that writes `bytes` into the block and reads them back, by whoever calls.
  bool Saves(const Bytes& bytes) {
    auto file = OpenFileStream(m_path, false);
    auto storage = file ? OpenBlockStorage(file.Get()) : nullptr;
    if (!storage) return false;
    CLockScope::Enter();
    const bool written =
        storage->WriteBlock(m_block, 0, bytes.data(), DWORD(bytes.size())) == bytes.size() && storage->Flush() == S_OK;
    const bool left = CLockScope::Leave() == S_OK;
    return written && left && BlockBytes(storage.Get(), m_block, bytes.size()) == bytes;
  }
  bool MemberSaves(const Bytes& bytes) {
    bool saved = false;
    EXPECT_TRUE(testing_support::AsGroupMember([&] { saved = Saves(bytes); }));
    return saved;
  }

  // The entries of the data folder set aside with the name `name`.
  std::vector<std::string> SetAside(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(m_data))
      if (entry.path().filename().string().starts_with(".set-aside-" + name + "-")) found.push_back(entry.path());
    return found;
  }

  testing_support::TempRoot m_root;
  std::string m_data = m_root / "data";
  std::string m_path = m_data + "/VantyxStorage.db";
  std::string m_log = RedoLogPath(m_path);
  DWORD m_block = 0;
};

struct Plant {
  const char* what;  // as the event-log line names it
  std::function<void(const std::string& log, const std::string& victim)> make;
};

}  // namespace

// Each entry another member leaves at the log's name while it is absent: the members'
// saves fail while it lies there; root's open sets it aside as it is (one line) and makes
// a new log, after which every member saves again; what a link or second name leads to is
// never written.
TEST_F(RedoLogPlantTest, RootsOpenSetsAsideWhatAMemberLeftAtTheLogsName) {
  const gid_t group = Group();
  const Plant plants[] = {
      {"a link",
       [&](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
         ASSERT_EQ(::lchown(log.c_str(), kOtherMember, group), 0);
       }},
      {"a folder",
       [&](const std::string& log, const std::string&) {
         ASSERT_EQ(::mkdir(log.c_str(), 0770), 0);
         ASSERT_EQ(::chown(log.c_str(), kOtherMember, group), 0);
       }},
      {"no regular file",
       [&](const std::string& log, const std::string&) {
         ASSERT_EQ(::mkfifo(log.c_str(), 0660), 0);
         ASSERT_EQ(::chown(log.c_str(), kOtherMember, group), 0);
       }},
      {"a file the group may not open",
       [&](const std::string& log, const std::string&) {
         testing_support::PutFile(log, "another member's own");
         ASSERT_EQ(::chown(log.c_str(), kOtherMember, group), 0);
         ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
       }},
      {"a second name of another file",
       [&](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::chown(victim.c_str(), kOtherMember, group), 0);
         ASSERT_EQ(::chmod(victim.c_str(), 0660), 0);
         ASSERT_EQ(::link(victim.c_str(), log.c_str()), 0);
       }},
  };
  BYTE round = 0x20;
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    const std::string victim = m_root / (std::string("victim-") + std::to_string(round));
    testing_support::PutFile(victim, "kept as it is");
    ASSERT_EQ(::unlink(m_log.c_str()), 0);  // as a set-aside leaves it
    ASSERT_NO_FATAL_FAILURE(plant.make(m_log, victim));
    struct stat planted {};
    ASSERT_EQ(::lstat(m_log.c_str(), &planted), 0);

    EXPECT_FALSE(MemberSaves(Bytes(8, ++round)));
    const size_t before = platform::ReadEventLog().size();
    EXPECT_TRUE(Saves(Bytes(8, ++round)));  // root's

    const std::vector<std::u16string> lines = testing_support::StoragePlantLines(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(platform::Utf8ToUtf16(plant.what)), std::u16string::npos);
    const std::vector<std::string> aside = SetAside("VantyxStorage.db-redo");
    ASSERT_EQ(aside.size(), 1u);
    struct stat moved {};
    ASSERT_EQ(::lstat(aside[0].c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, planted.st_ino);
    ASSERT_EQ(::unlink(aside[0].c_str()) == 0 || ::rmdir(aside[0].c_str()) == 0, true);

    struct stat log {};
    ASSERT_EQ(::lstat(m_log.c_str(), &log), 0);
    EXPECT_TRUE(S_ISREG(log.st_mode));
    EXPECT_EQ(log.st_nlink, 1u);
    EXPECT_EQ(log.st_mode & 0777, 0660u);
    EXPECT_EQ(log.st_gid, group);
    EXPECT_TRUE(MemberSaves(Bytes(8, ++round)));
    EXPECT_EQ(testing_support::GetFile(victim), "kept as it is");
  }
}

// A log a member made (its own, the group's, 0660) and a log with a second name elsewhere
// are whole: root's open keeps them and the batches they hold.
TEST_F(RedoLogPlantTest, RootsOpenKeepsAWholeLog) {
  ASSERT_EQ(::unlink(m_log.c_str()), 0);
  ASSERT_TRUE(MemberSaves(Bytes(8, 0x31)));  // the member makes the log
  // The mode a member's process gives its log whatever its umask (this thread's effective
  // uid stays root's, so its open left the umask's).
  ASSERT_EQ(::chmod(m_log.c_str(), 0660), 0);
  const std::string second = m_root / "second-name";
  ASSERT_EQ(::link(m_log.c_str(), second.c_str()), 0);
  struct stat made {};
  ASSERT_EQ(::lstat(m_log.c_str(), &made), 0);
  ASSERT_EQ(made.st_uid, testing_support::kGroupMemberUid);

  const size_t before = platform::ReadEventLog().size();
  EXPECT_TRUE(Saves(Bytes(8, 0x32)));
  for (const std::u16string& line : testing_support::StoragePlantLines(before)) ADD_FAILURE() << platform::Utf16ToUtf8(line);
  EXPECT_TRUE(SetAside("VantyxStorage.db-redo").empty());
  struct stat kept {};
  ASSERT_EQ(::lstat(m_log.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, made.st_ino);
  EXPECT_TRUE(MemberSaves(Bytes(8, 0x33)));
}

// The log or the database a member made first is the member's own until root opens the
// database: root's open makes it root's, the group's and 0660, so the member can no longer
// unlink or rename it in the sticky folder, and every scope acknowledged afterwards,
// root's and the member's, is read back by the next opener.
TEST_F(RedoLogPlantTest, RootsOpenMakesAMembersFilesRootsOwn) {
  struct Row {
    const char* what;
    std::string path;
    std::function<void()> make;  // leaves the member's file at `path`
  };
  const Row rows[] = {
      {"the redo log", m_log,
       [&] {
         ASSERT_EQ(::unlink(m_log.c_str()), 0);
         ASSERT_TRUE(MemberSaves(Bytes(8, 0x41)));  // the member makes the log
         // The mode a member's process gives its log (RootsOpenKeepsAWholeLog).
         ASSERT_EQ(::chmod(m_log.c_str(), 0660), 0);
       }},
      {"the database", m_path,
       [&] {
         // As a member's program leaves a database it made, mode 0640 by its umask.
         ASSERT_EQ(::chown(m_path.c_str(), testing_support::kGroupMemberUid, Group()), 0);
         ASSERT_EQ(::chmod(m_path.c_str(), 0640), 0);
       }},
  };
  // Each save opens anew and reads its bytes back; the next opener, of the other kind,
  // reads them too.
  const auto reads = [&](const Bytes& bytes) {
    auto file = OpenFileStream(m_path, false);
    auto storage = file ? OpenBlockStorage(file.Get()) : nullptr;
    return storage && BlockBytes(storage.Get(), m_block, bytes.size()) == bytes;
  };
  BYTE round = 0x50;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(row.make());
    struct stat made {};
    ASSERT_EQ(::lstat(row.path.c_str(), &made), 0);
    ASSERT_EQ(made.st_uid, testing_support::kGroupMemberUid);

    EXPECT_TRUE(Saves(Bytes(8, ++round)));  // root's open
    struct stat taken {};
    ASSERT_EQ(::lstat(row.path.c_str(), &taken), 0);
    EXPECT_EQ(taken.st_ino, made.st_ino);
    EXPECT_EQ(taken.st_uid, 0u);
    EXPECT_EQ(taken.st_gid, Group());
    EXPECT_EQ(taken.st_mode & 07777, 0660u);

    const std::string moved = m_data + "/moved";
    int unlinked = 0, renamed = 0;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      unlinked = ::unlink(row.path.c_str()) == 0 ? 0 : errno;
      renamed = ::rename(row.path.c_str(), moved.c_str()) == 0 ? 0 : errno;
    }));
    EXPECT_EQ(unlinked, EPERM);
    EXPECT_EQ(renamed, EPERM);

    for (int k = 0; k < 3; ++k) {
      const Bytes members(8, ++round), roots(8, ++round);
      EXPECT_TRUE(MemberSaves(members));
      EXPECT_TRUE(reads(members));
      EXPECT_TRUE(Saves(roots));
      bool read = false;
      EXPECT_TRUE(testing_support::AsGroupMember([&] { read = reads(roots); }));
      EXPECT_TRUE(read);
    }
    struct stat kept {};
    ASSERT_EQ(::lstat(row.path.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, made.st_ino);
    EXPECT_EQ(kept.st_uid, 0u);
  }
}
