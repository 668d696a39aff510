// The rollback journal's recovery steps, on a database file of plain bytes: a dead
// writer's transaction is rolled back once, a live writer's is left alone, a journal cut
// short (or committed, or of another file) rolls back nothing it does not cover. Then one
// dead writer's journal found by a block storage opening the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/unique_fd.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/wait.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/log/log_io.h"
#include "storage/engine/log/redo_log.h"
#include "storage/engine/log/write_journal.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

constexpr size_t kFileSize = 3 * 4096;

// A database file of known bytes and the journals beside it.
class JournalFixture {
 public:
  JournalFixture() : m_path(m_root / "VantyxStorage.db") {
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    EXPECT_GE(m_fd, 0);
    Write(0, Bytes(kFileSize, 0xAA));
  }
  ~JournalFixture() { ::close(m_fd); }

  CWriteJournal::Target Target() const {
    struct stat st {};
    EXPECT_EQ(::fstat(m_fd, &st), 0);
    return {m_path, uint64_t(st.st_dev), uint64_t(st.st_ino), 0, nullptr};
  }
  void Write(uint64_t at, const Bytes& bytes) {
    ASSERT_EQ(::pwrite(m_fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
  }
  Bytes Read(uint64_t at, size_t count) const {
    Bytes bytes(count);
    bytes.resize(size_t(std::max<ssize_t>(0, ::pread(m_fd, bytes.data(), count, off_t(at)))));
    return bytes;
  }
  uint64_t Size() const {
    struct stat st {};
    ::fstat(m_fd, &st);
    return uint64_t(st.st_size);
  }
  std::vector<std::string> Journals() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(m_root.Path().c_str());
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
      if (std::string(e->d_name).find("-journal-") != std::string::npos) names.push_back(m_root / e->d_name);
    }
    if (dir) ::closedir(dir);
    return names;
  }
  const std::string& Folder() const { return m_root.Path(); }
  int Fd() const { return m_fd; }
  CWriteJournal::Recovered Recover(CRecoveryStop* stop = nullptr) {
    int announced = 0;
    auto recovered = CWriteJournal::RecoverDeadJournals(m_fd, Target(), 0, [&] { ++announced; }, stop);
    EXPECT_EQ(announced, recovered.changed ? 1 : 0);
    return recovered;
  }

 private:
  TempRoot m_root;
  std::string m_path;
  int m_fd = -1;
};

// A dead writer's hot journal beside the file for a target `change` makes another
// database's; what the caller keeps of it: nothing.
std::vector<std::unique_ptr<CWriteJournal>> JournalOfAnother(JournalFixture& file,
                                                             void (*change)(CWriteJournal::Target&)) {
  CWriteJournal::Target other = file.Target();
  change(other);
  auto journal = CWriteJournal::Create(other);
  EXPECT_TRUE(journal);
  if (!journal) return {};
  journal->Begin(CWriteJournal::KIND_SCOPE, 0);
  const Bytes zeros(4, 0);
  EXPECT_TRUE(journal->Add(100, zeros.data(), 4));
  EXPECT_TRUE(journal->Harden(false));
  return {};
}

// One writer's transaction: the pre-image of each region kept, then the region written.
std::unique_ptr<CWriteJournal> WriteUnderJournal(JournalFixture& file, CWriteJournal::Kind kind,
                                                 const std::vector<std::pair<uint64_t, Bytes>>& writes) {
  auto journal = CWriteJournal::Create(file.Target());
  EXPECT_TRUE(journal);
  if (!journal) return nullptr;
  journal->Begin(kind, 0);
  for (const auto& [at, bytes] : writes) {
    const Bytes before = file.Read(at, bytes.size());
    EXPECT_TRUE(journal->Add(at, before.data(), DWORD(before.size())));
    EXPECT_TRUE(journal->Harden(false));
    file.Write(at, bytes);
  }
  return journal;
}

struct RecoveryCase {
  const char* name;
  // Brings the file and its journals into the state a writer left; returns the journal
  // objects that stay alive (live writers).
  std::function<std::vector<std::unique_ptr<CWriteJournal>>(JournalFixture&)> leave;
  Bytes expectedAt100;   // bytes 100..103 after recovery
  Bytes expectedAt5000;  // bytes 5000..5003 after recovery
  uint64_t expectedSize;
  DWORD rolledBack;
  size_t journalsLeft;
};

const Bytes kOld{0xAA, 0xAA, 0xAA, 0xAA};
const Bytes kNew{1, 2, 3, 4};
const Bytes kNewer{5, 6, 7, 8};

TEST(WriteJournalRecovery, EachCase) {
  const RecoveryCase cases[] = {
      {"dead writer: both regions rolled back",
       [](JournalFixture& f) {
         WriteUnderJournal(f, CWriteJournal::KIND_SCOPE, {{100, kNew}, {5000, kNew}});
         return std::vector<std::unique_ptr<CWriteJournal>>{};
       },
       kOld, kOld, kFileSize, 1, 0},
      {"a region written twice comes back to its first bytes",
       [](JournalFixture& f) {
         WriteUnderJournal(f, CWriteJournal::KIND_SCOPE, {{100, kNew}, {100, kNewer}});
         return std::vector<std::unique_ptr<CWriteJournal>>{};
       },
       kOld, kOld, kFileSize, 1, 0},
      {"live writer left alone",
       [](JournalFixture& f) {
         std::vector<std::unique_ptr<CWriteJournal>> live;
         live.push_back(WriteUnderJournal(f, CWriteJournal::KIND_SCOPE, {{100, kNew}}));
         return live;
       },
       kNew, kOld, kFileSize, 0, 1},
      {"committed transaction: nothing to undo",
       [](JournalFixture& f) {
         auto journal = WriteUnderJournal(f, CWriteJournal::KIND_SCOPE, {{100, kNew}});
         EXPECT_TRUE(journal->Commit());
         return std::vector<std::unique_ptr<CWriteJournal>>{};
       },
       kNew, kOld, kFileSize, 0, 0},
      {"torn journal: the cut record's region was never written",
       [](JournalFixture& f) {
         auto journal = WriteUnderJournal(f, CWriteJournal::KIND_SCOPE, {{100, kNew}});
         // The second record is cut short by the kill, before its region is written.
         const Bytes before = f.Read(5000, 4);
         EXPECT_TRUE(journal->Add(5000, before.data(), 4));
         EXPECT_TRUE(journal->Harden(false));
         const std::string path = f.Journals().at(0);
         journal.reset();
         struct stat st {};
         EXPECT_EQ(::stat(path.c_str(), &st), 0);
         EXPECT_EQ(::truncate(path.c_str(), st.st_size - 2), 0);
         f.Write(5000, kNewer);  // a later writer's bytes, which the cut record must not undo
         return std::vector<std::unique_ptr<CWriteJournal>>{};
       },
       kOld, kNewer, kFileSize, 1, 0},
      {"torn header: nothing applied",
       [](JournalFixture& f) {
         auto journal = WriteUnderJournal(f, CWriteJournal::KIND_SCOPE, {{100, kNew}});
         const std::string path = f.Journals().at(0);
         journal.reset();
         const int fd = ::open(path.c_str(), O_RDWR);
         // A byte of the random nonce, flipped: a fixed value would match it one time in 256.
         BYTE byte = 0;
         EXPECT_EQ(::pread(fd, &byte, 1, 20), 1);
         byte = BYTE(~byte);
         EXPECT_EQ(::pwrite(fd, &byte, 1, 20), 1);
         ::close(fd);
         return std::vector<std::unique_ptr<CWriteJournal>>{};
       },
       kNew, kOld, kFileSize, 0, 0},
      {"file-wide section: rolled back after the scopes",
       [](JournalFixture& f) {
         WriteUnderJournal(f, CWriteJournal::KIND_SCOPE, {{100, kNew}});
         WriteUnderJournal(f, CWriteJournal::KIND_FILE_WIDE, {{5000, kNew}});
         return std::vector<std::unique_ptr<CWriteJournal>>{};
       },
       kOld, kOld, kFileSize, 2, 0},
      {"journal of a database no longer at the path: removed, not applied",
       [](JournalFixture& f) { return JournalOfAnother(f, [](CWriteJournal::Target& t) { ++t.inode; }); }, kOld,
       kOld, kFileSize, 0, 0},
      {"journal of another database given the same device and inode: removed, not applied",
       [](JournalFixture& f) { return JournalOfAnother(f, [](CWriteJournal::Target& t) { ++t.id; }); }, kOld, kOld,
       kFileSize, 0, 0},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    JournalFixture file;
    auto live = c.leave(file);
    const auto recovered = file.Recover();
    EXPECT_EQ(recovered.scope + recovered.fileWide, c.rolledBack);
    EXPECT_EQ(file.Read(100, 4), c.expectedAt100);
    EXPECT_EQ(file.Read(5000, 4), c.expectedAt5000);
    EXPECT_EQ(file.Size(), c.expectedSize);
    EXPECT_EQ(file.Journals().size(), c.journalsLeft);

    // Once: what is written after the rollback stays.
    file.Write(100, kNewer);
    EXPECT_EQ(file.Recover().scope, 0u);
    EXPECT_EQ(file.Read(100, 4), kNewer);
  }
}

// Whether a journal's writer lives is told by the lock that guarded its transaction, never
// by the journal's flock alone: each case keeps the journal open (its flock held, as a
// member holding it would) and asks a recoverer.
TEST(WriteJournalRecovery, TheGuardTellsWhetherItsWriterLives) {
  const std::u16string guard = u"Global\\VantyxJournalGuardTest";
  struct Case {
    const char* name;
    CWriteJournal::Kind kind;
    std::u16string guard;  // the journal's
    uint64_t writer;       // 0: the calling thread's mark
    bool guardHeldElsewhere;  // another thread of the process holds the guard
    bool guardHeldHere;       // the recovering thread holds it (a lock scope naming it)
    bool holdsFileWide;
    bool own;
    bool rolledBack;
  };
  const Case cases[] = {
      {"guard held by nobody: dead", CWriteJournal::KIND_SCOPE, guard, 0, false, false, false, false, true},
      {"guard held by a live thread: alive", CWriteJournal::KIND_SCOPE, guard, 0, true, false, false, false, false},
      {"guard held by the recoverer, another writer's: dead", CWriteJournal::KIND_SCOPE, guard, 12345, false, true,
       false, false, true},
      {"guard held by the recoverer, its own thread's: alive", CWriteJournal::KIND_SCOPE, guard, 0, false, true, false,
       false, false},
      {"no guard: its flock tells (held)", CWriteJournal::KIND_SCOPE, u"", 0, false, false, true, false, false},
      {"file-wide, the file-wide lock held: dead", CWriteJournal::KIND_FILE_WIDE, u"", 0, false, false, true, false,
       true},
      {"file-wide, the lock not held: its flock tells", CWriteJournal::KIND_FILE_WIDE, u"", 0, false, false, false,
       false, false},
      {"the recoverer's own: left", CWriteJournal::KIND_FILE_WIDE, u"", 0, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalFixture file;
    auto journal = CWriteJournal::Create(file.Target());
    ASSERT_TRUE(journal);
    journal->Begin(c.kind, 0, c.guard, c.writer);
    const Bytes before = file.Read(100, 4);
    ASSERT_TRUE(journal->Add(100, before.data(), 4));
    ASSERT_TRUE(journal->Harden(false));
    file.Write(100, kNew);

    // Another thread holds the guard until told to let go.
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, release = false;
    std::thread holder;
    if (c.guardHeldElsewhere) {
      holder = std::thread([&] {
        auto mutex = platform::NamedMutex::OpenOrCreate(guard);
        const bool taken = mutex && mutex->Lock() == platform::WAIT_OBJECT_0;
        std::unique_lock<std::mutex> hold(lock);
        held = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
        if (taken) mutex->Unlock();
      });
      std::unique_lock<std::mutex> wait(lock);
      changed.wait(wait, [&] { return held; });
    }
    std::unique_ptr<platform::NamedMutex> mine;
    if (c.guardHeldHere) {
      mine = platform::NamedMutex::OpenOrCreate(guard);
      ASSERT_TRUE(mine && mine->Lock() == platform::WAIT_OBJECT_0);
      CLockScope::Enter(guard);
    }
    CWriteJournal::Recoverer recoverer;
    recoverer.holdsFileWide = c.holdsFileWide;
    if (c.own) recoverer.own.push_back(journal->Path());
    const auto recovered = CWriteJournal::RecoverDeadJournals(file.Fd(), file.Target(), 0, {}, nullptr, recoverer);
    if (mine) {
      (void)CLockScope::Leave();
      mine->Unlock();
    }
    if (holder.joinable()) {
      {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
      }
      changed.notify_all();
      holder.join();
    }
    EXPECT_FALSE(recovered.failed);
    EXPECT_TRUE(recovered.complete);
    EXPECT_EQ(recovered.scope + recovered.fileWide, c.rolledBack ? 1u : 0u);
    EXPECT_EQ(recovered.openScope + recovered.openFileWide, c.rolledBack ? 0u : 1u) << "counted open";
    EXPECT_EQ(file.Read(100, 4), c.rolledBack ? kOld : kNew);
    EXPECT_EQ(file.Journals().size(), c.rolledBack ? 0u : 1u);
  }
}

// A journal of the previous format (no writer block, no guard) is still rolled back once
// its writer's flock is free.
TEST(WriteJournalRecovery, APreviousFormatJournalIsRolledBackOnceItsFlockIsFree) {
  JournalFixture file;
  const CWriteJournal::Target target = file.Target();
  Bytes journal(64 + 24 + 4, 0);
  const uint64_t magic = 0x31304C4E524A5856ull;  // "VXJRNL01"
  const uint64_t nonce = 77;
  for (int i = 0; i < 8; ++i) journal[size_t(i)] = BYTE(magic >> (8 * i));
  PutLe32(journal.data() + 8, CWriteJournal::KIND_SCOPE);
  for (int i = 0; i < 8; ++i) {
    journal[size_t(16 + i)] = BYTE(nonce >> (8 * i));
    journal[size_t(24 + i)] = BYTE(target.device >> (8 * i));
    journal[size_t(32 + i)] = BYTE(target.inode >> (8 * i));
  }
  PutLe32(journal.data() + 56, log_io::Checksum(0, journal.data(), 56));
  BYTE* record = journal.data() + 64;
  PutLe32(record, 0x4C524A56);
  PutLe32(record + 4, 4);
  PutLe32(record + 8, 100);
  std::memcpy(record + 24, kOld.data(), 4);
  BYTE head[12] = {};
  PutLe32(head, 100);
  PutLe32(head + 8, 4);
  PutLe32(record + 16, log_io::Checksum(log_io::Checksum(nonce, head, sizeof(head)), kOld.data(), 4));
  const std::string path = file.Folder() + "/VantyxStorage.db-journal-00000000000000aa";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, journal.data(), journal.size()), ssize_t(journal.size()));
  file.Write(100, kNew);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // its writer lives
  CWriteJournal::Recoverer recoverer;
  recoverer.holdsFileWide = true;
  EXPECT_EQ(CWriteJournal::RecoverDeadJournals(file.Fd(), target, 0, {}, nullptr, recoverer).scope, 0u);
  EXPECT_EQ(file.Read(100, 4), kNew);
  ::close(fd);  // its writer died
  EXPECT_EQ(CWriteJournal::RecoverDeadJournals(file.Fd(), target, 0, {}, nullptr, recoverer).scope, 1u);
  EXPECT_EQ(file.Read(100, 4), kOld);
  EXPECT_TRUE(file.Journals().empty());
}

// A stop asked for before a dead writer's records are written back leaves its journal
// (and the bytes) as they were; the next recovery rolls it back whole.
TEST(WriteJournalRecovery, AStopLeavesTheJournalToTheNextRecovery) {
  JournalFixture file;
  WriteUnderJournal(file, CWriteJournal::KIND_SCOPE, {{100, kNew}, {5000, kNew}});
  ASSERT_EQ(file.Journals().size(), 1u);
  CRecoveryStop stop([] { return true; });
  const auto stopped = file.Recover(&stop);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.failed);
  EXPECT_FALSE(stopped.changed);
  EXPECT_EQ(stopped.scope, 0u);
  EXPECT_EQ(file.Journals().size(), 1u);
  EXPECT_EQ(file.Read(100, 4), kNew);

  const auto recovered = file.Recover();
  EXPECT_FALSE(recovered.stopped);
  EXPECT_EQ(recovered.scope, 1u);
  EXPECT_EQ(file.Read(100, 4), kOld);
  EXPECT_EQ(file.Read(5000, 4), kOld);
  EXPECT_TRUE(file.Journals().empty());
}

// In the sticky data folder a writer cannot remove another user's journal: a dead writer's
// journal found by another member is rolled back all the same and then emptied in place,
// so that it is never applied again over what is written after it.
TEST(WriteJournalRecovery, AnotherUsersDeadJournalIsRolledBackAndEmptiedInPlace) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as two other users";
  JournalFixture file;
  WriteUnderJournal(file, CWriteJournal::KIND_SCOPE, {{100, kNew}, {5000, kNew}});
  ASSERT_EQ(file.Journals().size(), 1u);
  const std::string journal = file.Journals().at(0);
  const gid_t group = testing_support::GroupMember().groups.front();
  constexpr uid_t kDeadWriter = 65534;
  ASSERT_EQ(::chown(journal.c_str(), kDeadWriter, group), 0);
  ASSERT_EQ(::chmod(journal.c_str(), 0660), 0);
  ASSERT_EQ(::chown(file.Folder().c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(file.Folder().c_str(), 03770), 0);

  CWriteJournal::Recovered recovered;
  int removed = 0;
  ASSERT_TRUE(testing_support::AsGroupMember([&] {
    removed = ::unlink(journal.c_str()) == 0 ? 0 : errno;  // the sticky folder keeps it
    recovered = file.Recover();
  }));
  EXPECT_EQ(removed, EPERM);
  EXPECT_FALSE(recovered.failed);
  EXPECT_EQ(recovered.scope, 1u);
  EXPECT_EQ(file.Read(100, 4), kOld);
  EXPECT_EQ(file.Read(5000, 4), kOld);
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_uid, kDeadWriter);

  // Written after the rollback: no later recovery takes it back.
  file.Write(100, kNewer);
  ASSERT_TRUE(testing_support::AsGroupMember([&] { recovered = file.Recover(); }));
  EXPECT_EQ(recovered.scope, 0u);
  EXPECT_EQ(file.Read(100, 4), kNewer);
}

// A member of the group may plant a FIFO under a journal's name: recovery passes it by
// instead of waiting forever to read its header.
TEST(WriteJournalRecovery, AFifoUnderAJournalsNameIsPassedBy) {
  JournalFixture file;
  WriteUnderJournal(file, CWriteJournal::KIND_SCOPE, {{100, kNew}});
  ASSERT_EQ(file.Journals().size(), 1u);
  const std::string planted = file.Journals()[0].substr(0, file.Journals()[0].size() - 16) + "00000000000000ff";
  ASSERT_EQ(::mkfifo(planted.c_str(), 0660), 0);
  const CWriteJournal::Recovered recovered = file.Recover();
  EXPECT_EQ(recovered.scope, 1u);
  EXPECT_FALSE(recovered.failed);
  EXPECT_EQ(file.Read(100, 4), kOld);
  struct stat st {};
  ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A dead writer's journal with a second name, which another user could have linked to a
// file of theirs: recovery neither rolls back from it nor empties it, as the redo log
// refuses a log with a second name.
TEST(WriteJournalRecovery, AJournalWithASecondNameIsPassedBy) {
  JournalFixture file;
  WriteUnderJournal(file, CWriteJournal::KIND_SCOPE, {{100, kNew}});
  ASSERT_EQ(file.Journals().size(), 1u);
  const std::string journal = file.Journals()[0];
  const std::string second = file.Folder() + "/second-name";
  ASSERT_EQ(::link(journal.c_str(), second.c_str()), 0);
  const std::string before = testing_support::GetFile(second);
  ASSERT_FALSE(before.empty());
  const CWriteJournal::Recovered recovered = file.Recover();
  EXPECT_EQ(recovered.scope, 0u);
  EXPECT_FALSE(recovered.changed);
  EXPECT_EQ(file.Read(100, 4), kNew);
  EXPECT_EQ(testing_support::GetFile(second), before);
  EXPECT_EQ(file.Journals().size(), 1u);
}

// A database file holding an empty block storage.
ComPtr<CFileStream> NewDataBaseFile(const std::string& path) {
  auto file = OpenFileStream(path, true);
  if (!file) return nullptr;
  WriteAt(file.Get(), 0, Bytes(kFileHeaderSize, 0));
  DWORD headerOffset = 0;
  EXPECT_EQ(CreateBlockStorage(file.Get(), &headerOffset, nullptr), S_OK);
  return file;
}

// A writer that died with its scope written in place: the next opener of the file
// finds the journal and reads the blocks as they were before the scope, whatever the
// change word tells of the death (a batch marked applying, a section counted open: the
// opener then recovers at its first take of the file-wide lock, still without the
// database's id and log, and must not take the journal for another database's).
TEST(WriteJournalRecovery, OpeningTheFileRollsBackADeadWritersScope) {
  enum class Word { kQuiet, kMarkedAtTheLogsEnd, kSectionCountedOpen };
  for (const Word mark : {Word::kQuiet, Word::kMarkedAtTheLogsEnd, Word::kSectionCountedOpen}) {
    SCOPED_TRACE(int(mark));
    TempRoot root;
    const std::string path = root / "VantyxStorage.db";
    auto file = NewDataBaseFile(path);
    ASSERT_TRUE(file);
    DWORD block = 0;
    UINT64 at = 0;
    // A bystander keeps the file open throughout: the word and its log state live on.
    auto bystander = OpenBlockStorage(file.Get());
    ASSERT_TRUE(bystander);
    ASSERT_EQ(bystander->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
    const Bytes committed(16, 0x11);
    ASSERT_EQ(bystander->WriteBlock(block, 0, committed.data(), 16), 16u);
    at = kAreaStart + UINT64(block) * 4096;
    // The dead writer: its journal holds the block's pre-image, the file its new bytes.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_NE(DatabaseIdOf(path), 0u);
    {
      // A scope under no guard: its journal at the names an opener reads.
      auto journal =
          CWriteJournal::ForScopes({path, uint64_t(st.st_dev), uint64_t(st.st_ino), DatabaseIdOf(path), nullptr});
      ASSERT_TRUE(journal);
      // Begun in the redo log's generation, as the writer's would be.
      CRedoLog::Header log;
      ASSERT_TRUE(CRedoLog::Open(RedoLogPath(path), {uint64_t(st.st_dev), uint64_t(st.st_ino), DatabaseIdOf(path)}, -1)
                      ->ReadHeader(&log));
      journal->Begin(CWriteJournal::KIND_SCOPE, log.generation);
      const Bytes before = ReadAt(file.Get(), at, 4096);
      ASSERT_TRUE(journal->Add(at, before.data(), 4096));
      ASSERT_TRUE(journal->Harden(false));
      WriteAt(OpenFileStream(path, false).Get(), at + 16, Bytes(16, 0x99));
    }
    {
      platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.Valid());
      std::unique_ptr<platform::ChangeWord> word = OpenChangeWord(fd.Get());
      ASSERT_TRUE(word);
      constexpr uint64_t kEndMask = (uint64_t(1) << 40) - 1;
      // Marked as it would be just before its batch was appended.
      if (mark == Word::kMarkedAtTheLogsEnd) word->Store(kSlotApplying, (word->Load(kSlotLog) & kEndMask) + 1);
      if (mark == Word::kSectionCountedOpen) word->Bump(kSlotFileWideOpened);
    }
    auto reopened = OpenFileStream(path, false);
    auto storage = OpenBlockStorage(reopened.Get());
    ASSERT_TRUE(storage);
    Bytes bytes(32);
    ASSERT_EQ(storage->ReadBlock(block, 0, bytes.data(), 32), 32u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), Bytes(16, 0x11));
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.end()), Bytes(16, 0));
  }
}

// Inside a scope, blocks are freed once it commits: until then the free chain does not
// hand them out, so a scope rolled back never points at a block another writer took.
TEST(WriteJournalRecovery, BlocksFreedInAScopeAreFreedWhenItCommits) {
  TempRoot root;
  const std::string path = root / "VantyxStorage.db";
  auto file = NewDataBaseFile(path);
  ASSERT_TRUE(file);
  auto storage = OpenBlockStorage(file.Get());
  ASSERT_TRUE(storage);
  DWORD freed = 0, next = 0;
  ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &freed), S_OK);
  {
    CLockScope::Enter();
    ASSERT_EQ(storage->FreeBlocks(&freed, 1), S_OK);
    ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &next), S_OK);
    EXPECT_NE(next, freed);
    CLockScope::Leave();
  }
  DWORD again = 0;
  ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &again), S_OK);
  EXPECT_EQ(again, freed);
}


// The redo log is a file of its own beside the database: a second name of another file
// planted where the log goes is never opened nor written through.
TEST(RedoLogLink, ALogWithASecondNameIsNotOpened) {
  TempRoot root;
  const std::string path = root / "VantyxStorage.db";
  auto file = NewDataBaseFile(path);
  ASSERT_TRUE(file);
  const std::string victim = root / "victim";
  testing_support::PutFile(victim, "kept as it is");
  ::unlink(RedoLogPath(path).c_str());
  ASSERT_EQ(::link(victim.c_str(), RedoLogPath(path).c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(CRedoLog::Open(RedoLogPath(path), {uint64_t(st.st_dev), uint64_t(st.st_ino), DatabaseIdOf(path)}, -1), nullptr);
  {
    auto storage = OpenBlockStorage(file.Get());
    DWORD block = 0;
    if (storage) (void)storage->AllocateBlock(BLOCK_LINK_NONE, &block);
  }
  EXPECT_EQ(testing_support::GetFile(victim), "kept as it is");
}

// The journals and the redo log are made in the folder the database file was opened in,
// held open: a folder renamed and replaced by a link afterwards leads nowhere.
TEST(DataBaseFolder, JournalsAndLogStayBesideTheFileWhenItsFolderIsSwapped) {
  TempRoot root;
  const std::string data = root / "data";
  const std::string elsewhere = root / "elsewhere";
  ASSERT_EQ(::mkdir(data.c_str(), 0770), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  auto file = NewDataBaseFile(data + "/VantyxStorage.db");
  ASSERT_TRUE(file);
  auto storage = OpenBlockStorage(file.Get());
  ASSERT_TRUE(storage);
  DWORD block = 0;
  ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);

  ASSERT_EQ(::rename(data.c_str(), (data + ".moved").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), data.c_str()), 0);
  const Bytes written(16, 0x5A);
  {
    // Sees every file operation made by a name that runs through the link.
    testing_support::FaultFileIo throughTheLink(data);
    CLockScope::Enter();
    EXPECT_EQ(storage->WriteBlock(block, 0, written.data(), 16), 16u);
    EXPECT_EQ(CLockScope::Leave(), S_OK);
    EXPECT_EQ(throughTheLink.HistorySize(), 0u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(std::filesystem::exists(RedoLogPath(data + ".moved/VantyxStorage.db")));

  storage.Reset();
  file.Reset();
  auto reopened = OpenFileStream(data + ".moved/VantyxStorage.db", false);
  auto again = OpenBlockStorage(reopened.Get());
  ASSERT_TRUE(again);
  Bytes bytes(16);
  ASSERT_EQ(again->ReadBlock(block, 0, bytes.data(), 16), 16u);
  EXPECT_EQ(bytes, written);
}

}  // namespace
