// The previous version's files, laid out here from their drawing, not with the engine's
// encoder: its redo log has zeros where the id and the format version now lie, and its
// journals name no id.
//
// - A log with acknowledged batches beside the database at its last synced bytes (a
//   writer of the previous version killed, then a power cut): every batch is replayed,
//   the log is reset in this format and the database gets an id.
// - A journal the previous version committed but never synced, brought back by a power
//   cut after its scope was checkpointed: judged against the generation the log names, it
//   is stale and goes unapplied, and the log's batches are replayed; a journal of that
//   generation is still rolled back. So is one that a writer of the previous version left
//   in a database this version had given an id (both versions used the file in turn).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

constexpr DWORD kBlock = 4096;

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` over the file at `path`, which keeps its inode (a power cut keeps it).
void Overwrite(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

struct Identity {
  uint64_t device = 0, inode = 0;
};

Identity IdentityOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// A database made before ids, with `blocks` committed blocks of bytes `fill`, `fill` + 1,
// ...; closed (its close checkpoints). The redo log the engine left is removed. With
// `keepId`, the id the engine gave the file stays.
std::vector<DWORD> MakeIdlessDatabase(const std::string& path, int blocks, BYTE fill, bool keepId = false) {
  std::vector<DWORD> numbers;
  {
    auto file = OpenFileStream(path, true);
    EXPECT_TRUE(file);
    if (!file) return numbers;
    WriteAt(file.Get(), 0, Bytes(kFileHeaderSize, 0));
    DWORD headerOffset = 0;
    EXPECT_EQ(CreateBlockStorage(file.Get(), &headerOffset, nullptr), S_OK);
    WriteAt(file.Get(), kStorageHeaderAt + 24, Bytes(8, 0));
    auto storage = OpenBlockStorage(file.Get());
    EXPECT_TRUE(storage);
    if (!storage) return numbers;
    for (int k = 0; k < blocks; ++k) {
      DWORD block = 0;
      CommitBlock(storage.Get(), Bytes(64, BYTE(fill + k)), &block);
      numbers.push_back(block);
    }
  }
  std::filesystem::remove(RedoLogPath(path));
  if (keepId) return numbers;
  // The engine gave the file an id at its first open: it is taken away again.
  auto file = OpenFileStream(path, false);
  WriteAt(file.Get(), kStorageHeaderAt + 24, Bytes(8, 0));
  return numbers;
}

// One batch that takes the file from `before` to `after`: its length, then every block
// that differs.
void AddBatch(LogWriter* log, const Bytes& before, const Bytes& after) {
  DWORD frames = 0;
  if (after.size() > before.size()) {
    log->Length(after.size());
    ++frames;
  }
  for (size_t at = 0; at < after.size(); at += kBlock) {
    const size_t count = std::min<size_t>(kBlock, after.size() - at);
    const bool same = at + count <= before.size() &&
                      std::equal(after.begin() + at, after.begin() + at + count, before.begin() + at);
    if (same) continue;
    log->Image(at, Bytes(after.begin() + at, after.begin() + at + count));
    ++frames;
  }
  log->Commit(frames);
}

uint64_t LogU64(const Bytes& log, size_t at) { return log.size() >= at + 8 ? Le64(log, at) : 0; }

class RedoPreviousFormatTest : public ::testing::Test {
 protected:
  size_t SetAsideFiles() const { return engine_test::SetAsideFiles(m_root.Path()); }
  testing_support::TempRoot m_root;
  std::string m_path = m_root / "VantyxStorage.db";
};

TEST_F(RedoPreviousFormatTest, AcknowledgedBatchesBesideTheLastSyncedBytesAreReplayed) {
  const std::vector<DWORD> first = MakeIdlessDatabase(m_path, 1, 0x10);
  ASSERT_EQ(first.size(), 1u);
  const Bytes synced = FileBytes(m_path);
  // Six durable scopes, each a block of its own; the file's bytes after each one are the
  // after-images its batch carries.
  constexpr int kScopes = 6;
  std::vector<DWORD> blocks;
  std::vector<Bytes> states{synced};
  {
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    // Opened as the previous version would: the id the engine gives it is taken away below.
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    for (int k = 0; k < kScopes; ++k) {
      DWORD block = 0;
      CommitBlock(storage.Get(), Bytes(64, BYTE(0xA0 + k)), &block);
      blocks.push_back(block);
      Bytes now = ReadAll(file.Get());
      std::fill(now.begin() + kStorageHeaderAt + 24, now.begin() + kStorageHeaderAt + 32, BYTE(0));
      states.push_back(std::move(now));
    }
  }
  // The writer died with its batches in the log; the database's disk holds its last sync.
  const Identity own = IdentityOf(m_path);
  LogWriter log(own.device, own.inode, 7, 0, 0);
  for (int k = 0; k < kScopes; ++k) AddBatch(&log, states[k], states[k + 1]);
  Overwrite(m_path, synced);
  Overwrite(RedoLogPath(m_path), log.Bytes_());
  ASSERT_EQ(DatabaseIdOf(m_path), 0u);

  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage) << "the database does not open";
    EXPECT_EQ(BlockBytes(storage.Get(), first[0], 64), Bytes(64, 0x10));
    int kept = 0;
    for (int k = 0; k < kScopes; ++k) kept += BlockBytes(storage.Get(), blocks[k], 64) == Bytes(64, BYTE(0xA0 + k));
    EXPECT_EQ(kept, kScopes) << "acknowledged scopes lost: " << kScopes - kept;
  }
  EXPECT_EQ(SetAsideFiles(), 0u);
  // Given an id once replayed; the log was reset in this format and names it.
  const uint64_t id = DatabaseIdOf(m_path);
  EXPECT_NE(id, 0u);
  const Bytes reset = FileBytes(RedoLogPath(m_path));
  EXPECT_EQ(LogU64(reset, 40), id);
  EXPECT_EQ(LogU64(reset, 48), uint64_t(CRedoLog::kFormatVersion));
  EXPECT_GT(LogU64(reset, 8), 7u) << "the generation goes on from the previous log's";
}

// A journal as the previous version wrote it: id 0.
Bytes PreviousJournal(const Identity& own, uint64_t generation, uint64_t at, const Bytes& preImage) {
  constexpr uint64_t kNonce = 0x1122334455667788ull;
  Bytes out;
  Put64(out, 0x31304C4E524A5856ull);  // "VXJRNL01"
  Put32(out, 1);                      // a lock scope
  Put32(out, 0);
  Put64(out, kNonce);
  Put64(out, own.device);
  Put64(out, own.inode);
  Put64(out, generation);
  Put64(out, 0);
  Put32(out, log_io::Checksum(0, out.data(), 56));
  Put32(out, 0);
  Bytes head;
  Put64(head, at);
  Put32(head, DWORD(preImage.size()));
  const uint32_t headSum = log_io::Checksum(kNonce, head.data(), head.size());
  const uint32_t sum = log_io::Checksum(headSum, preImage.data(), preImage.size());
  Put32(out, 0x4C524A56);
  Put32(out, DWORD(preImage.size()));
  Put64(out, at);
  Put32(out, sum);
  Put32(out, 0);
  out.insert(out.end(), preImage.begin(), preImage.end());
  return out;
}

struct JournalRow {
  const char* name;
  uint64_t journalGeneration;  // the log names generation 6
  bool databaseHasId;          // and then the log is this version's, naming it
  bool rolledBack;
};

void PrintTo(const JournalRow& row, std::ostream* out) { *out << row.name; }

class RedoPreviousJournalTest : public RedoPreviousFormatTest, public ::testing::WithParamInterface<JournalRow> {};

TEST_P(RedoPreviousJournalTest, AJournalIsJudgedAgainstTheGenerationThePreviousLogNames) {
  const JournalRow& row = GetParam();
  const std::vector<DWORD> blocks = MakeIdlessDatabase(m_path, 2, 0x30, row.databaseHasId);
  ASSERT_EQ(blocks.size(), 2u);
  const uint64_t scoped = kAreaStart + uint64_t(blocks[0]) * kBlock;
  const uint64_t logged = kAreaStart + uint64_t(blocks[1]) * kBlock;
  const Bytes database = FileBytes(m_path);
  ASSERT_GE(database.size(), logged + kBlock);
  // The scope wrote block 0 early (its journal holds the block as it was before), then
  // committed and was checkpointed: the database holds its bytes, 0x30.
  Bytes preImage(database.begin() + scoped, database.begin() + scoped + kBlock);
  std::fill(preImage.begin() + 16, preImage.begin() + 16 + 64, BYTE(0xEE));
  const Identity own = IdentityOf(m_path);
  Overwrite(m_path + "-journal-00000000000000a1", PreviousJournal(own, row.journalGeneration, scoped, preImage));
  // The generation after the checkpoint holds one acknowledged batch: block 1 rewritten.
  const uint64_t id = DatabaseIdOf(m_path);
  ASSERT_EQ(id != 0, row.databaseHasId);
  LogWriter log(own.device, own.inode, 6, id, id ? CRedoLog::kFormatVersion : 0);
  Bytes after(database.begin() + logged, database.begin() + logged + kBlock);
  std::fill(after.begin() + 16, after.begin() + 16 + 64, BYTE(0x77));
  log.Image(logged, after);
  log.Commit(1);
  Overwrite(RedoLogPath(m_path), log.Bytes_());

  auto file = OpenFileStream(m_path, false);
  ASSERT_TRUE(file);
  auto storage = OpenBlockStorage(file.Get());
  ASSERT_TRUE(storage) << "the database does not open";
  EXPECT_EQ(BlockBytes(storage.Get(), blocks[0], 64), Bytes(64, row.rolledBack ? 0xEE : 0x30));
  EXPECT_EQ(BlockBytes(storage.Get(), blocks[1], 64), Bytes(64, 0x77)) << "the log's batch after the journal";
  EXPECT_FALSE(std::filesystem::exists(m_path + "-journal-00000000000000a1"));
  EXPECT_EQ(SetAsideFiles(), 0u);
}

const JournalRow kJournalRows[] = {
    {"CommittedBeforeTheLogsGeneration", 5, false, false},
    {"OpenInTheLogsGeneration", 6, false, true},
    {"CommittedBeforeTheLogsGenerationOfADatabaseWithAnId", 5, true, false},
    {"OpenInTheLogsGenerationOfADatabaseWithAnId", 6, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, RedoPreviousJournalTest, ::testing::ValuesIn(kJournalRows),
                         [](const ::testing::TestParamInfo<JournalRow>& info) { return std::string(info.param.name); });

}  // namespace
