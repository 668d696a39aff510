// A redo log is replayed into its own database only. A log that a killed writer left with
// committed batches beside a new database given the old one's device and inode (a freed
// inode is handed out again at once) names the old database's id: nothing of it reaches
// the new file. A log of the previous format (no id, no version) of the file's device and
// inode is replayed. A header that does not decode, or of another format version, is set
// aside with an event-log line, and the database opens; a file made before ids then has
// one, which the log names. The writer refuses at append, in debug builds, a frame the
// reader would refuse.
//
// The logs are laid out here from the drawn format, not with the engine's encoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/base/convert.h"
#include "platform/debug/event_log.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

// The identity the log names, against the database's own.
struct Identity {
  uint64_t device, inode, id;
};

struct Row {
  const char* name;
  // The log's bytes, one batch of `image` at `at`, from the database's own identity.
  std::function<Bytes(const Identity& own, uint64_t at, const Bytes& image)> lay;
  bool idless;    // the database is made before ids: its id bytes are zeros
  bool replayed;  // the batch reaches the database
  bool setAside;
};

Bytes OneBatch(const Identity& names, uint64_t at, const Bytes& image, uint32_t version = 1) {
  LogWriter log(names.device, names.inode, 1, names.id, version);
  log.Image(at, image);
  log.Commit(1);
  return log.Bytes_();
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"ItsOwnLog", [](const Identity& own, uint64_t at, const Bytes& image) { return OneBatch(own, at, image); },
     false, true, false},
    {"ALogOfAnotherDatabaseGivenTheSameInode",
     [](const Identity& own, uint64_t at, const Bytes& image) {
       return OneBatch({own.device, own.inode, own.id ^ 0x5A5A}, at, image);
     },
     false, false, false},
    {"ALogWithoutAnIdBesideADatabaseWithOne",
     [](const Identity& own, uint64_t at, const Bytes& image) {
       return OneBatch({own.device, own.inode, 0}, at, image);
     },
     false, false, false},
    {"ADatabaseMadeBeforeIdsAndItsLog",
     [](const Identity& own, uint64_t at, const Bytes& image) { return OneBatch({own.device, own.inode, 0}, at, image); },
     true, true, false},
    {"ACopyMadeBeforeIdsBesideALogThatNamesAnId",
     [](const Identity& own, uint64_t at, const Bytes& image) {
       return OneBatch({own.device, own.inode, 0x5A5A}, at, image);
     },
     true, false, false},
    {"APreviousFormatLogOfADatabaseMadeBeforeIds",
     [](const Identity& own, uint64_t at, const Bytes& image) {
       return OneBatch({own.device, own.inode, 0}, at, image, 0);
     },
     true, true, false},
    {"APreviousFormatLogBesideADatabaseWithAnId",
     [](const Identity& own, uint64_t at, const Bytes& image) {
       return OneBatch({own.device, own.inode, 0}, at, image, 0);
     },
     false, true, false},
    {"APreviousFormatLogOfAnotherInode",
     [](const Identity& own, uint64_t at, const Bytes& image) {
       return OneBatch({own.device, own.inode + 1, 0}, at, image, 0);
     },
     false, false, false},
    {"AnIdWithoutAVersion",
     [](const Identity& own, uint64_t at, const Bytes& image) { return OneBatch(own, at, image, 0); }, false, false,
     true},
    {"AHeaderOfAnotherVersion",
     [](const Identity& own, uint64_t at, const Bytes& image) { return OneBatch(own, at, image, 2); }, false, false,
     true},
    {"AHeaderWhoseChecksumFails",
     [](const Identity& own, uint64_t at, const Bytes& image) {
       Bytes log = OneBatch(own, at, image);
       log[9] ^= 0x01;  // the generation
       return log;
     },
     false, false, true},
    {"AHeaderCutShort", [](const Identity&, uint64_t, const Bytes&) { return Bytes(40, 0x77); }, false, false, true},
};

class RedoLogOwnerTest : public ::testing::TestWithParam<Row> {
 protected:
  size_t SetAsideFiles() const { return engine_test::SetAsideFiles(m_root.Path()); }
  testing_support::TempRoot m_root;
};

TEST_P(RedoLogOwnerTest, OnlyItsOwnDatabaseReplaysALog) {
  const Row& row = GetParam();
  const std::string path = m_root / "VantyxStorage.db";
  const Bytes committed(64, 0x5A), logged(64, 0xEE);
  DWORD block = 0;
  {
    auto file = OpenFileStream(path, true);
    ASSERT_TRUE(file);
    if (row.idless) {
      WriteAt(file.Get(), 0, Bytes(kFileHeaderSize, 0));
      DWORD headerOffset = 0;
      ASSERT_EQ(CreateBlockStorage(file.Get(), &headerOffset, nullptr), S_OK);
      WriteAt(file.Get(), kStorageHeaderAt + 24, Bytes(8, 0));
    }
    auto storage = row.idless ? OpenBlockStorage(file.Get()) : NewBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    CommitBlock(storage.Get(), committed, &block);
  }
  if (row.idless) {
    // Its first open gave it an id: taken away again.
    auto file = OpenFileStream(path, false);
    ASSERT_TRUE(file);
    WriteAt(file.Get(), kStorageHeaderAt + 24, Bytes(8, 0));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const Identity own{uint64_t(st.st_dev), uint64_t(st.st_ino), DatabaseIdOf(path)};
  EXPECT_EQ(own.id == 0, row.idless);
  // Past the block's 16-byte header: where its data starts.
  const Bytes log = row.lay(own, kAreaStart + uint64_t(block) * 4096 + 16, logged);
  {
    std::ofstream out(RedoLogPath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(log.data()), std::streamsize(log.size()));
    ASSERT_TRUE(out.good());
  }
  const size_t linesBefore = platform::ReadEventLog().size();
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    auto file = OpenFileStream(path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage) << "the database does not open";
    EXPECT_EQ(BlockBytes(storage.Get(), block, committed.size()), row.replayed ? logged : committed);
    EXPECT_EQ(SetAsideFiles(), row.setAside ? 1u : 0u);
  }
  // A file made before ids has one once its log is replayed, and the log names it.
  const uint64_t id = DatabaseIdOf(path);
  EXPECT_NE(id, 0u);
  {
    std::ifstream in(RedoLogPath(path), std::ios::binary);
    Bytes header(CRedoLog::kHeaderSize);
    in.read(reinterpret_cast<char*>(header.data()), std::streamsize(header.size()));
    ASSERT_TRUE(in.good());
    EXPECT_EQ(Le64(header, 40), id);
    EXPECT_EQ(Le32(header, 48), CRedoLog::kFormatVersion);
  }
  size_t lines = 0;
  const auto entries = platform::ReadEventLog();
  // The line names the file in the data folder, where a person finds it.
  const std::u16string folder = platform::Utf8ToUtf16(std::filesystem::canonical(m_root.Path()).string() + "/");
  for (size_t k = linesBefore; k < entries.size(); ++k) {
    if (entries[k].source != u"VantyxStorage" || entries[k].strings.empty() ||
        entries[k].strings[0].find(u"set aside") == std::u16string::npos)
      continue;
    ++lines;
    EXPECT_NE(entries[k].strings[0].find(folder + u"VantyxStorage.db-redo-set-aside-"), std::u16string::npos)
        << platform::Utf16ToUtf8(entries[k].strings[0]);
  }
  EXPECT_EQ(lines, row.setAside ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedoLogOwnerTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The writer's side of the reader's list: a frame the replay would end the log at is
// refused at append, in debug builds.
TEST(RedoLogAppendDeathTest, AFrameTheReaderRefusesIsNotAppended) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserted in debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempRoot root;
  const std::string path = root / "log";
  auto log = CRedoLog::Open(path, {7, 11, 13}, -1);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->Reset(1, true));
  CRedoLog::Header header;
  ASSERT_TRUE(log->ReadHeader(&header));
  const BYTE byte = 1;
  struct Case {
    const char* what;
    CRedoLog::Frame frame;
  };
  const Case cases[] = {
      {"an image of 0 bytes", {4096, &byte, 0}},
      {"zeros past the frame's bound", {4096, nullptr, CRedoLog::kMaxFrameBytes + 1}},
      {"an offset past the largest file", {CRedoLog::kMaxDatabaseBytes, &byte, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t end = 0;
    EXPECT_DEATH((void)log->Append(header, CRedoLog::kHeaderSize, {c.frame}, &end), "the replay refuses");
  }
#endif
}

}  // namespace
