// The change word and the redo log lie where every member of the product group may write
// them. While two processes hold the database (redo_peer_helper.cpp), a member writes over
// the word's slots or over the log: both holders keep committing, nothing acknowledged
// before or after is lost (the log's batches are never cut while its header stands), and
// the database reopens with all of it once both have closed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/fs/roots.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/object_directory.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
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

uint64_t End(platform::ChangeWord& word) { return word.Load(kSlotLog) & kEndMask; }
uint64_t WithEnd(platform::ChangeWord& word, uint64_t end) { return (word.Load(kSlotLog) & ~kEndMask) | end; }

const Row kRows[] = {
    {"WordOverwritten", [](auto&, const std::string& file, auto&) { WriteOver(file, 0xA5); }},
    {"LogStateZero", [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotLog, 0); }},
    {"LogEndAtTheHeader",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotLog, WithEnd(word, CRedoLog::kHeaderSize)); }},
    {"LogEndPastTheBatches",
     [](platform::ChangeWord& word, auto&, auto&) { word.Store(kSlotLog, WithEnd(word, End(word) + 4096)); }},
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
  std::u16string WordName() const {
    struct stat st {};
    EXPECT_EQ(::stat(m_path.c_str(), &st), 0);
    return platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", static_cast<UINT64>(st.st_dev),
                            static_cast<UINT64>(st.st_ino));
  }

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

}  // namespace
