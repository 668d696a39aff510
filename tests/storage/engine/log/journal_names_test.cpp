// A lock scope's journal lies at one of its guard's names, so that whoever takes the guard
// finds a dead writer's journal by name: what members leave at those names is passed
// over, the name is given back at the commit, and a recovery of a guard reads its names
// alone, never the rest of the folder, and ends at a stop.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.h"
#include "storage/engine/log/write_journal.h"
#include "tests/support/temp_root.h"

namespace {

constexpr size_t kFileSize = 4096;
constexpr char16_t kGuard[] = u"Global\\VantyxStorageAccountMutex-a@example.com";
constexpr char16_t kOtherGuard[] = u"Global\\VantyxStorageAccountMutex-b@example.com";

class JournalNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_GE(m_fd, 0);
    const std::vector<BYTE> bytes(kFileSize, 0xAA);
    ASSERT_EQ(::pwrite(m_fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  void TearDown() override { ::close(m_fd); }

  CWriteJournal::Target Target() const {
    struct stat st {};
    EXPECT_EQ(::fstat(m_fd, &st), 0);
    return {m_path, uint64_t(st.st_dev), uint64_t(st.st_ino), 0x5151, nullptr};
  }
  // A scope under `guard` that wrote 0x55 over the file's first 8 bytes, hot.
  std::unique_ptr<CWriteJournal> HotScope(std::u16string_view guard) {
    auto journal = CWriteJournal::ForScopes(Target());
    EXPECT_TRUE(journal);
    if (!journal) return nullptr;
    journal->Begin(CWriteJournal::KIND_SCOPE, 0, guard, 7);
    const std::vector<BYTE> before(8, 0xAA);
    EXPECT_TRUE(journal->Add(0, before.data(), 8));
    EXPECT_TRUE(journal->Harden(false));
    const std::vector<BYTE> after(8, 0x55);
    EXPECT_EQ(::pwrite(m_fd, after.data(), 8, 0), 8);
    return journal;
  }
  BYTE FirstByte() const {
    BYTE byte = 0;
    EXPECT_EQ(::pread(m_fd, &byte, 1, 0), 1);
    return byte;
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  CWriteJournal::Recovered RecoverGuard(std::u16string_view guard, CRecoveryStop* stop = nullptr) {
    CWriteJournal::Recoverer recoverer;
    recoverer.holdsFileWide = true;
    recoverer.all = false;
    recoverer.guards = {std::u16string(guard)};
    return CWriteJournal::RecoverDeadJournals(m_fd, Target(), 0, {}, stop, recoverer);
  }

  testing_support::TempRoot m_root;
  std::string m_path = m_root / "VantyxStorage.db";
  int m_fd = -1;
};

TEST_F(JournalNamesTest, AScopeJournalTakesItsGuardsFirstFreeNameAndGivesItBackAtItsCommit) {
  const std::string first = CWriteJournal::FamilyPath(Target(), kGuard, 0);
  EXPECT_NE(first, CWriteJournal::FamilyPath(Target(), kOtherGuard, 0));
  EXPECT_NE(first, CWriteJournal::FamilyPath(Target(), kGuard, 1));
  auto journal = CWriteJournal::ForScopes(Target());
  ASSERT_TRUE(journal);
  journal->Begin(CWriteJournal::KIND_SCOPE, 0, kGuard, 7);
  const std::vector<BYTE> before(8, 0xAA);
  ASSERT_TRUE(journal->Add(0, before.data(), 8));
  EXPECT_FALSE(Exists(first)) << "no file before the first write";
  ASSERT_TRUE(journal->Harden(false));
  EXPECT_EQ(journal->Path(), first);
  EXPECT_TRUE(Exists(first));
  EXPECT_TRUE(journal->Commit());
  EXPECT_FALSE(Exists(first)) << "the name is given back";
}

TEST_F(JournalNamesTest, WhatLiesAtAGuardsNamesIsPassedOver) {
  // A folder, a fifo, a link and another's hot journal at the first names.
  ASSERT_EQ(::mkdir(CWriteJournal::FamilyPath(Target(), kGuard, 0).c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(CWriteJournal::FamilyPath(Target(), kGuard, 1).c_str(), 0600), 0);
  ASSERT_EQ(::symlink(m_path.c_str(), CWriteJournal::FamilyPath(Target(), kGuard, 2).c_str()), 0);
  auto held = HotScope(kGuard);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Path(), CWriteJournal::FamilyPath(Target(), kGuard, 3));
  auto next = HotScope(kGuard);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Path(), CWriteJournal::FamilyPath(Target(), kGuard, 4));
  EXPECT_TRUE(next->Commit());
  EXPECT_TRUE(held->Commit());
}

TEST_F(JournalNamesTest, EveryNameTakenFailsTheWriteRatherThanHideTheJournal) {
  for (DWORD slot = 0; slot < CWriteJournal::kFamilySlots; ++slot)
    ASSERT_EQ(::mkdir(CWriteJournal::FamilyPath(Target(), kGuard, slot).c_str(), 0700), 0);
  auto journal = CWriteJournal::ForScopes(Target());
  ASSERT_TRUE(journal);
  journal->Begin(CWriteJournal::KIND_SCOPE, 0, kGuard, 7);
  const std::vector<BYTE> before(8, 0xAA);
  ASSERT_TRUE(journal->Add(0, before.data(), 8));
  EXPECT_FALSE(journal->Harden(false));
  EXPECT_FALSE(journal->Hot());
}

// Root holds the guard's mutex and rolled its dead writers back at the take, so what a
// member left at every one of the guard's names is set aside rather than refuse root's
// scope; root's own entries stay.
TEST_F(JournalNamesTest, AsRootAMembersEntriesAtEveryNameAreSetAsideAndTheScopeWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kMember = 4242;
  CWriteJournal::Target target = Target();
  target.folder = std::make_shared<const platform::UniqueFd>(
      ::open(m_root.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(target.folder->Get(), 0);
  const std::string rootsOwn = CWriteJournal::FamilyPath(target, kGuard, 0);
  ASSERT_EQ(::mkdir(rootsOwn.c_str(), 0700), 0);
  platform::UniqueFd held;
  for (DWORD slot = 1; slot < CWriteJournal::kFamilySlots; ++slot) {
    const std::string path = CWriteJournal::FamilyPath(target, kGuard, slot);
    switch (slot % 4) {
      case 0: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
      case 1: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case 2: ASSERT_EQ(::symlink(m_path.c_str(), path.c_str()), 0); break;
      default: {
        platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
        ASSERT_GE(file.Get(), 0);
        ASSERT_EQ(::flock(file.Get(), LOCK_EX), 0);  // a member's hold tells nothing of a writer
        held = std::move(file);
      }
    }
    ASSERT_EQ(::lchown(path.c_str(), kMember, kMember), 0);
  }
  auto journal = CWriteJournal::ForScopes(target);
  ASSERT_TRUE(journal);
  journal->Begin(CWriteJournal::KIND_SCOPE, 0, kGuard, 7);
  const std::vector<BYTE> before(8, 0xAA);
  ASSERT_TRUE(journal->Add(0, before.data(), 8));
  ASSERT_TRUE(journal->Harden(false));
  EXPECT_EQ(journal->Path(), CWriteJournal::FamilyPath(target, kGuard, 1));
  EXPECT_TRUE(Exists(rootsOwn));
  int asides = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_root.Path()))
    asides += entry.path().filename().string().rfind(".set-aside-", 0) == 0;
  EXPECT_EQ(asides, int(CWriteJournal::kFamilySlots) - 1);
  EXPECT_TRUE(journal->Commit());
}

TEST_F(JournalNamesTest, ARecoveryOfAGuardRollsBackItsDeadWriterAndReadsNothingElse) {
  // A dead writer under another guard, at a random name and at that guard's names: left.
  auto stray = CWriteJournal::Create(Target());
  ASSERT_TRUE(stray);
  stray->Begin(CWriteJournal::KIND_SCOPE, 0, kOtherGuard, 9);
  const std::vector<BYTE> zeros(4, 0);
  ASSERT_TRUE(stray->Add(100, zeros.data(), 4));
  ASSERT_TRUE(stray->Harden(false));
  const std::string strayPath = stray->Path();
  stray.reset();  // hot: left for recovery
  HotScope(kOtherGuard).reset();
  // The dead writer under the guard: its journal is let go hot, its flock with it.
  HotScope(kGuard).reset();
  EXPECT_EQ(FirstByte(), 0x55);
  EXPECT_TRUE(CWriteJournal::AnyHot(Target(), {kGuard}));

  const CWriteJournal::Recovered recovered = RecoverGuard(kGuard);
  EXPECT_EQ(recovered.scope, 1u);
  EXPECT_FALSE(recovered.complete) << "only a pass over every journal counts them";
  EXPECT_EQ(FirstByte(), 0xAA);
  EXPECT_FALSE(Exists(CWriteJournal::FamilyPath(Target(), kGuard, 0)));
  EXPECT_FALSE(CWriteJournal::AnyHot(Target(), {kGuard}));
  EXPECT_TRUE(Exists(strayPath));
  EXPECT_TRUE(Exists(CWriteJournal::FamilyPath(Target(), kOtherGuard, 0)));
  EXPECT_TRUE(CWriteJournal::AnyHot(Target(), {kOtherGuard}));
}

// A file-wide section's journal takes the sections' names as a scope's takes its guard's:
// a recovery of a guard passes a dead section by, one of the sections' family (its reader
// holds the file-wide lock) rolls it back, and what a member left there is passed over.
TEST_F(JournalNamesTest, ASectionsJournalIsFoundAtTheSectionsNamesAlone) {
  const uint64_t sections = CWriteJournal::SectionFamily(Target());
  EXPECT_NE(sections, CWriteJournal::FamilyOf(Target(), u""));
  EXPECT_NE(sections, CWriteJournal::FamilyOf(Target(), kGuard));
  ASSERT_EQ(::mkfifo(CWriteJournal::FamilyPath(Target(), sections, 0).c_str(), 0600), 0);
  auto section = CWriteJournal::ForSections(Target());
  ASSERT_TRUE(section);
  const auto write = [&] {
    section->Begin(CWriteJournal::KIND_FILE_WIDE, 0);
    const std::vector<BYTE> before(8, 0xAA);
    ASSERT_TRUE(section->Add(0, before.data(), 8));
    ASSERT_TRUE(section->Harden(false));
    EXPECT_EQ(section->Path(), CWriteJournal::FamilyPath(Target(), sections, 1));
    const std::vector<BYTE> after(8, 0x55);
    ASSERT_EQ(::pwrite(m_fd, after.data(), 8, 0), 8);
  };
  write();
  EXPECT_TRUE(section->Commit());
  EXPECT_FALSE(Exists(CWriteJournal::FamilyPath(Target(), sections, 1))) << "the name is given back";
  write();          // the next section takes the name again
  section.reset();  // its writer dies in it

  EXPECT_EQ(RecoverGuard(kGuard).fileWide, 0u);
  EXPECT_EQ(FirstByte(), 0x55);
  CWriteJournal::Recoverer recoverer;
  recoverer.holdsFileWide = true;
  recoverer.all = false;
  recoverer.families = {sections};
  const CWriteJournal::Recovered recovered =
      CWriteJournal::RecoverDeadJournals(m_fd, Target(), 0, {}, nullptr, recoverer);
  EXPECT_EQ(recovered.fileWide, 1u);
  EXPECT_EQ(FirstByte(), 0xAA);
  EXPECT_FALSE(Exists(CWriteJournal::FamilyPath(Target(), sections, 1)));
  EXPECT_TRUE(Exists(CWriteJournal::FamilyPath(Target(), sections, 0))) << "a member's entry stays";
}

TEST_F(JournalNamesTest, AStopEndsAPassOverEveryJournalBeforeItReadsThem) {
  HotScope(kGuard).reset();
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "-journal-%016x", i);
    const int fd = ::open((m_path + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  CRecoveryStop stop([] { return true; });
  CWriteJournal::Recoverer recoverer;
  recoverer.holdsFileWide = true;
  const CWriteJournal::Recovered stopped = CWriteJournal::RecoverDeadJournals(m_fd, Target(), 0, {}, &stop, recoverer);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.complete);
  EXPECT_EQ(stopped.scope, 0u);
  EXPECT_EQ(FirstByte(), 0x55) << "the dead writer's rollback waits for the next pass";

  const CWriteJournal::Recovered done = CWriteJournal::RecoverDeadJournals(m_fd, Target(), 0, {}, nullptr, recoverer);
  EXPECT_EQ(done.scope, 1u);
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(FirstByte(), 0xAA);
}

}  // namespace
