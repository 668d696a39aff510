// The change word and the redo log lie where every member of the product group may write
// them. While two processes hold the database (redo_peer_helper.cpp), a member writes over
// the word's slots or over the log: both holders keep committing, nothing acknowledged
// before or after is lost (the log's batches are never cut while its header stands and its
// chain reaches the word's end: an end past the chain is taken as batches cut, and the log
// starts over once the database holds them), and the database reopens with all of it once
// both have closed.
// The same through the file layer that drops unsynced writes (two storages in this process
// stand for two writer processes): a member cuts the log, writes over its header or moves
// the applying mark; every durable scope acknowledged after that reads back whole after a
// kill of every holder and after every power cut the layer can make of it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/format.h"
#include "platform/fs/file_io.h"
#include "platform/fs/roots.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/object_directory.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/log/log_io.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

// The word's log slot as the writer packs it: the end in bits 0..39, the generation from 42.
constexpr uint64_t kEndMask = (uint64_t(1) << 40) - 1;
constexpr uint64_t kGenerationStep = uint64_t(1) << 42;

// What the member does: to the word (open by name, as any member may) or to the log's path.
struct Row {
  const char* name;
  std::function<void(platform::ChangeWord& word, const std::string& wordFile, const std::string& log)> act;
  bool keepsTheLog = true;  // the log's batches stand as they were
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

void WriteOver(const std::string& path, BYTE byte) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  const std::vector<BYTE> garbage(4096, byte);
  EXPECT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 0), ssize_t(garbage.size()));
  ::close(fd);
}

// The name of the change word of the database file at `path`.
std::u16string WordNameOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", static_cast<UINT64>(st.st_dev),
                          static_cast<UINT64>(st.st_ino));
}

uint64_t End(platform::ChangeWord& word) { return word.Load(kSlotLog) & kEndMask; }
uint64_t WithEnd(platform::ChangeWord& word, uint64_t end) { return (word.Load(kSlotLog) & ~kEndMask) | end; }

const Row kRows[] = {
    {"WordOverwritten", [](auto&, const std::string& file, auto&) { WriteOver(file, 0xA5); }, false},
    {"LogStateZero", [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotLog, 0); }},
    {"LogEndAtTheHeader",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotLog, WithEnd(word, CRedoLog::kHeaderSize)); }},
    {"LogEndPastTheBatches",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotLog, WithEnd(word, End(word) + 4096)); },
     false},
    {"LogGenerationMovedOn",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotLog, word.Load(kSlotLog) + kGenerationStep); }},
    {"ApplyingMarkPastTheEnd",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotApplying, End(word) + 1000); }},
    {"ApplyingMarkInsideABatch",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotApplying, End(word) - 10); }},
    {"TransactionCountsApart",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotScopeOpened, word.Load(kSlotScopeOpened) + 5); }},
    {"LogCut", [](auto&, auto&, const std::string& log) { std::filesystem::resize_file(log, 0); }, false},
    {"LogHeaderOverwritten", [](auto&, auto&, const std::string& log) { WriteOver(log, 0xA5); }, false},
    {"WordAndLogHeaderOverwritten",
     [](auto&, const std::string& file, const std::string& log) {
       WriteOver(file, 0x5A);
       WriteOver(log, 0xA5);
     },
     false},
    {"LogGivenASecondName",
     [](auto&, auto&, const std::string& log) { ASSERT_EQ(::link(log.c_str(), (log + ".link").c_str()), 0); }},
};

class RedoMemberWritesTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(NewBlockStorage(file.Get()));
  }
  ChildProcess Holder() {
    ChildProcess child = ChildProcess::Start("redo_peer_helper");
    EXPECT_EQ(Ask(child, "open " + m_path), "ok");
    return child;
  }
  // A durable scope of one block filled with `byte`: the block, or -1.
  static long Grow(ChildProcess& child, int byte) {
    const std::string grown = Ask(child, "grow 1 " + std::to_string(byte));
    EXPECT_EQ(grown.rfind("grown ", 0), 0u) << "filled with " << byte << ": " << grown;
    return grown.rfind("grown ", 0) == 0 ? std::stol(grown.substr(6)) : -1;
  }
  std::u16string WordName() const { return WordNameOf(m_path); }

  testing_support::TempRoot m_root;
  std::string m_path = m_root / "VantyxStorage.db";
};

TEST_P(RedoMemberWritesTest, HoldersKeepCommittingAndLoseNothing) {
  const Row& row = GetParam();
  const std::string log = RedoLogPath(m_path);
  std::vector<std::pair<long, int>> acknowledged;  // block, byte
  {
    ChildProcess a = Holder();
    ChildProcess b = Holder();
    for (int byte : {101, 102, 103}) acknowledged.emplace_back(Grow(byte % 2 ? a : b, byte), byte);
    std::string before;
    {
      auto word = platform::ChangeWord::OpenOrCreate(WordName());
      ASSERT_TRUE(word);
      ASSERT_GT(End(*word), CRedoLog::kHeaderSize) << "the scopes went to the log";
      before = testing_support::GetFile(log).substr(0, End(*word));
      row.act(*word, platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(WordName()), log);
    }
    for (int byte : {111, 112, 113, 114}) {
      acknowledged.emplace_back(Grow(byte % 2 ? a : b, byte), byte);
      if (row.keepsTheLog) {
        EXPECT_TRUE(testing_support::GetFile(log).substr(0, before.size()) == before)
            << "batches acknowledged before were cut or written over, filling with " << byte;
      }
    }
    for (const auto& [block, byte] : acknowledged)
      EXPECT_EQ(Ask(a, "read " + std::to_string(block)), "byte " + std::to_string(byte)) << "block " << block;
    for (ChildProcess* holder : {&a, &b}) {
      EXPECT_EQ(Ask(*holder, "close"), "ok");
      holder->CloseInput();
      EXPECT_EQ(holder->Wait(), 0);
    }
  }
  // Nobody holds the file: the next open recovers it fully.
  ChildProcess reader = Holder();
  for (const auto& [block, byte] : acknowledged)
    EXPECT_EQ(Ask(reader, "read " + std::to_string(block)), "byte " + std::to_string(byte)) << "block " << block;
  EXPECT_GE(Grow(reader, 120), 0);
  EXPECT_EQ(Ask(reader, "close"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Rows, RedoMemberWritesTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// What the member does to the log (through the file layer, as any write it makes) or to
// the word, `end` being the word's end then.
struct Act {
  const char* name;
  std::function<void(platform::ChangeWord& word, int log, uint64_t end)> act;
};

void PrintTo(const Act& act, std::ostream* out) { *out << act.name; }

void CutLog(int log, uint64_t length) { ASSERT_EQ(platform::Io().Truncate(log, off_t(length)), 0); }

void WriteLog(int log, const Bytes& bytes, uint64_t at) {
  ASSERT_EQ(platform::Io().PWrite(log, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
}

// The header laid again with the next generation and another salt, its checksum right:
// a header of this database that no batch of the log continues.
void RewriteHeader(int log) {
  Bytes header(CRedoLog::kHeaderSize);
  ASSERT_EQ(platform::Io().PRead(log, header.data(), header.size(), 0), ssize_t(header.size()));
  PutLe32(header.data() + 8, Le32(header, 8) + 1);
  PutLe32(header.data() + 16, Le32(header, 16) ^ 0x5A5A5A5A);
  PutLe32(header.data() + 56, log_io::Checksum(0, header.data(), 56));
  WriteLog(log, header, 0);
}

const Act kActs[] = {
    {"LogCutToNothing", [](auto&, int log, uint64_t) { CutLog(log, 0); }},
    {"LogCutToItsHeader", [](auto&, int log, uint64_t) { CutLog(log, CRedoLog::kHeaderSize); }},
    {"LogCutMidChain", [](auto&, int log, uint64_t end) { CutLog(log, CRedoLog::kHeaderSize + (end - CRedoLog::kHeaderSize) / 2); }},
    // The file keeps its length: the last batch's commit no longer decodes where it lies.
    {"LastCommitZeroed",
     [](auto&, int log, uint64_t end) {
       WriteLog(log, Bytes(CRedoLog::kFrameHeaderSize, 0), end - CRedoLog::kFrameHeaderSize);
     }},
    {"HeaderZeroed", [](auto&, int log, uint64_t) { WriteLog(log, Bytes(CRedoLog::kHeaderSize, 0), 0); }},
    {"HeaderRewritten", [](auto&, int log, uint64_t) { RewriteHeader(log); }},
    {"ApplyingMarkAtAnEarlierBatch",
     [](platform::ChangeWord& word, int, uint64_t) { word.Store(kSlotApplying, CRedoLog::kHeaderSize + 1); }},
};

enum class Next { kLastAppender, kAnotherProcess };
enum class Crash { kKill, kPowerCut };
using Cell = std::tuple<Act, Next, Crash>;

void PrintTo(Next next, std::ostream* out) { *out << (next == Next::kLastAppender ? "last appender" : "another process"); }
void PrintTo(Crash crash, std::ostream* out) { *out << (crash == Crash::kKill ? "kill" : "power cut"); }

class RedoMemberWritesCrashTest : public ::testing::TestWithParam<Cell> {
 protected:
  static constexpr int kBlocks = 3;
  // Scope `scope` writes, in every block, 16 bytes of `value` at a place of its own: a
  // block holds what every scope before it left, so one batch lost shows.
  static constexpr DWORD kRange = 16;

  void SetUp() override {
    m_folder = m_root / "live";
    ASSERT_TRUE(std::filesystem::create_directory(m_folder));
    m_path = m_folder + "/VantyxStorage.db";
    // Closed again: the blocks lie in the database, and the log begins a generation.
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    auto storage = NewBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    CLockScope::Enter();
    for (DWORD& block : m_blocks) ASSERT_EQ(storage->AllocateBlock(0x42, &block), S_OK);
    ASSERT_EQ(storage->Flush(), S_OK);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    m_model.assign(kBlocks, Bytes(storage->GetBlockDataSize(), 0));
  }

  // A durable scope of `storage`; the model follows it.
  void Scope(IBlockStorage* storage, int scope, BYTE value) {
    CLockScope::Enter();
    for (int b = 0; b < kBlocks; ++b) {
      const DWORD at = DWORD(scope * 131 + b * 40) % DWORD(m_model[b].size() - kRange);
      const Bytes bytes(kRange, value);
      EXPECT_EQ(storage->WriteBlock(m_blocks[b], at, bytes.data(), kRange), kRange) << "scope " << scope;
      std::fill(m_model[b].begin() + at, m_model[b].begin() + at + kRange, value);
    }
    EXPECT_EQ(storage->Flush(), S_OK) << "scope " << scope;
    const HRESULT left = CLockScope::Leave();
    ASSERT_EQ(left, S_OK) << "scope " << scope;
  }

  // What `storage` reads of the blocks against `model`: "" when they agree.
  std::string Differs(IBlockStorage* storage, const std::vector<Bytes>& model) const {
    std::string differs;
    for (int b = 0; b < kBlocks; ++b) {
      Bytes read(model[b].size());
      if (storage->ReadBlock(m_blocks[b], 0, read.data(), DWORD(read.size())) != read.size()) {
        differs += " block " + std::to_string(b) + " unread;";
        continue;
      }
      const auto at = std::mismatch(read.begin(), read.end(), model[b].begin());
      if (at.first != read.end())
        differs += " block " + std::to_string(b) + " holds " + std::to_string(*at.first) + " at " +
                   std::to_string(at.first - read.begin()) + " for " + std::to_string(*at.second) + ";";
    }
    return differs;
  }

  std::u16string WordName() const { return WordNameOf(m_path); }

  testing_support::TempRoot m_root;
  std::string m_folder;
  std::string m_path;
  DWORD m_blocks[kBlocks] = {};
  std::vector<Bytes> m_model;
};

TEST_P(RedoMemberWritesCrashTest, EveryScopeAcknowledgedAfterTheActReadsBackWhole) {
  const auto& [act, next, crash] = GetParam();
  using testing_support::FaultFileIo;
  FaultFileIo io(m_folder);
  // After each scope acknowledged after the act: where the history stood, and the model.
  std::vector<std::pair<size_t, std::vector<Bytes>>> acknowledged;
  {
    auto fileA = OpenFileStream(m_path, false);
    auto fileB = OpenFileStream(m_path, false);
    ASSERT_TRUE(fileA && fileB);
    auto a = OpenBlockStorage(fileA.Get());
    auto b = OpenBlockStorage(fileB.Get());
    ASSERT_TRUE(a && b);
    // Before the act: each writer logs every block whole once and then its ranges alone;
    // `a` appends last.
    Scope(b.Get(), 0, 1);
    Scope(a.Get(), 1, 2);
    Scope(b.Get(), 2, 3);
    Scope(a.Get(), 3, 4);
    {
      auto word = platform::ChangeWord::OpenOrCreate(WordName());
      ASSERT_TRUE(word);
      const uint64_t end = End(*word);
      ASSERT_GT(end, uint64_t(CRedoLog::kHeaderSize)) << "the scopes went to the log";
      const int log = platform::Io().Open(RedoLogPath(m_path).c_str(), O_RDWR | O_CLOEXEC, 0);
      ASSERT_GE(log, 0);
      act.act(*word, log, end);
      platform::Io().Close(log);
    }
    IBlockStorage* writer = next == Next::kLastAppender ? a.Get() : b.Get();
    for (int scope = 4; scope < 7; ++scope) {
      Scope(writer, scope, BYTE(10 + scope));
      acknowledged.emplace_back(io.HistorySize(), m_model);
    }
    EXPECT_EQ(Differs(a.Get(), m_model), "") << "read by the last appender";
    EXPECT_EQ(Differs(b.Get(), m_model), "") << "read by the other writer";
  }
  // Every holder gone (their closes lie past every cut checked): the next opener finds
  // the files as the kill or the power cut left them.
  int state = 0;
  for (const auto& [cut, model] : acknowledged) {
    std::vector<FaultFileIo::CrashState> states;
    if (crash == Crash::kKill) states.push_back({"a kill: every write landed", {FaultFileIo::Pick::All(), {}}});
    else states = io.StatesAt(cut);
    for (const FaultFileIo::CrashState& crashState : states) {
      const std::string copy = m_root / ("state" + std::to_string(state++));
      ASSERT_TRUE(std::filesystem::create_directory(copy));
      ASSERT_TRUE(io.Materialize(cut, crashState.choice, copy));
      testing_support::RestoreInPlace(copy, m_folder);
      testing_support::RemoveTree(copy);
      auto file = OpenFileStream(m_path, false);
      ASSERT_TRUE(file);
      auto reader = OpenBlockStorage(file.Get());
      ASSERT_TRUE(reader) << "cut " << cut << ", " << crashState.description;
      EXPECT_EQ(Differs(reader.Get(), model), "") << "cut " << cut << ", " << crashState.description;
    }
  }
  RecordProperty("crash_states", state);
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Next::kLastAppender ? "_LastAppender" : "_AnotherProcess") +
         (std::get<2>(info.param) == Crash::kKill ? "_Kill" : "_PowerCut");
}

INSTANTIATE_TEST_SUITE_P(Cells, RedoMemberWritesCrashTest,
                         ::testing::Combine(::testing::ValuesIn(kActs),
                                            ::testing::Values(Next::kLastAppender, Next::kAnotherProcess),
                                            ::testing::Values(Crash::kKill, Crash::kPowerCut)),
                         CellName);

}  // namespace
