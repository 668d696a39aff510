// What a scope's batch in the redo log carries: the ranges the scope changed of a block
// already in the log whole in the generation, the whole block the first time; and that a
// power cut which tears the block's in-place write is repaired from the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/engine/blocks/changed_ranges.h"
#include "storage/engine/base/operation_scope.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

struct RangesRow {
  const char* name;
  std::vector<std::pair<DWORD, DWORD>> adds;  // offset, count
  std::vector<std::pair<DWORD, DWORD>> expected;
};

const RangesRow kRangesRows[] = {
    {"Apart", {{100, 8}, {10, 4}}, {{10, 4}, {100, 8}}},
    {"WithinTheGapJoin", {{10, 4}, {14 + ChangedRanges::kMergeGap, 2}}, {{10, 38}}},
    {"JustPastTheGapStayApart", {{10, 4}, {15 + ChangedRanges::kMergeGap, 2}}, {{10, 4}, {47, 2}}},
    {"OverlapsJoin", {{10, 20}, {5, 10}, {25, 10}}, {{5, 30}}},
    {"ABridgeJoinsThree", {{0, 4}, {100, 4}, {200, 4}, {4, 196}}, {{0, 204}}},
    {"EmptyAddsNothing", {{10, 0}}, {}},
    // Nine apart: the two closest (500.. and 560..) join.
    {"PastTheSlotsTheClosestJoin",
     {{0, 1}, {100, 1}, {200, 1}, {300, 1}, {400, 1}, {500, 1}, {560, 1}, {700, 1}, {800, 1}},
     {{0, 1}, {100, 1}, {200, 1}, {300, 1}, {400, 1}, {500, 61}, {700, 1}, {800, 1}}},
};

class ChangedRangesTest : public ::testing::TestWithParam<RangesRow> {};

TEST_P(ChangedRangesTest, JoinsWhatLiesClose) {
  ChangedRanges ranges;
  for (const auto& [offset, count] : GetParam().adds) ranges.Add(offset, count);
  std::vector<std::pair<DWORD, DWORD>> got;
  for (size_t i = 0; i < ranges.Count(); ++i) got.emplace_back(ranges[i].offset, ranges[i].count);
  EXPECT_EQ(got, GetParam().expected);
  EXPECT_FALSE(ranges.Whole());
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangedRangesTest, ::testing::ValuesIn(kRangesRows),
                         [](const ::testing::TestParamInfo<RangesRow>& info) { return std::string(info.param.name); });

TEST(ChangedRangesWholeTest, WholeStaysUntilCleared) {
  ChangedRanges ranges;
  ranges.SetWhole();
  ranges.Add(10, 4);
  EXPECT_TRUE(ranges.Whole());
  EXPECT_EQ(ranges.Count(), 0u);
  ranges.Clear();
  ranges.Add(10, 4);
  EXPECT_FALSE(ranges.Whole());
  EXPECT_EQ(ranges.Count(), 1u);
}

class RedoChangedRangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_root / "live";
    ASSERT_TRUE(std::filesystem::create_directory(m_folder));
    m_path = m_folder + "/VantyxStorage.db";
  }

  // Where the log's frames of its header's generation end (the file grows ahead of them),
  // read with the tests' codec of the log.
  UINT64 LogLength() const {
    const std::string log = testing_support::GetFile(m_path + "-redo");
    if (log.size() < engine_test::kLogHeaderBytes) return log.size();
    const auto generation = uint32_t(engine_test::GetLittle(reinterpret_cast<const BYTE*>(log.data()) + 8, 4));
    engine_test::LogReader reader(log, engine_test::kLogHeaderBytes, generation);
    for (engine_test::LogFrame f; reader.Next(&f);) {
    }
    return reader.End();
  }
  // One durable lock scope that writes `bytes` at `offset` of `block`; the log's growth.
  UINT64 DurableWrite(IBlockStorage* storage, DWORD block, DWORD offset, const Bytes& bytes) {
    const UINT64 before = LogLength();
    CLockScope::Enter();
    EXPECT_EQ(storage->WriteBlock(block, offset, bytes.data(), DWORD(bytes.size())), bytes.size());
    EXPECT_EQ(storage->Flush(), S_OK);
    EXPECT_EQ(CLockScope::Leave(), S_OK);
    return LogLength() - before;
  }
  DWORD NewBlock(IBlockStorage* storage) {
    DWORD block = 0;
    CLockScope::Enter();
    EXPECT_EQ(storage->AllocateBlock(0x42, &block), S_OK);
    EXPECT_EQ(storage->Flush(), S_OK);
    EXPECT_EQ(CLockScope::Leave(), S_OK);
    return block;
  }
  Bytes Read(IBlockStorage* storage, DWORD block, DWORD count) {
    Bytes read(count);
    EXPECT_EQ(storage->ReadBlock(block, 0, read.data(), count), count);
    return read;
  }

  testing_support::TempRoot m_root;
  std::string m_folder;
  std::string m_path;
};

TEST_F(RedoChangedRangesTest, ABlockGoesWholeOncePerGenerationThenItsRangesAlone) {
  const Bytes eight(8, 0x11);
  DWORD block = 0;
  {
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    auto storage = NewBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    block = NewBlock(storage.Get());
    (void)DurableWrite(storage.Get(), block, 0, eight);  // whole: its first change
    EXPECT_LT(DurableWrite(storage.Get(), block, 100, eight), 512u);
    EXPECT_LT(DurableWrite(storage.Get(), block, 3000, eight), 512u);
  }
  // Closing checkpointed: a new generation, in which the block goes whole once again.
  auto file = OpenFileStream(m_path, false);
  ASSERT_TRUE(file);
  auto storage = OpenBlockStorage(file.Get());
  ASSERT_TRUE(storage);
  EXPECT_GE(DurableWrite(storage.Get(), block, 200, eight), 4096u);
  EXPECT_LT(DurableWrite(storage.Get(), block, 300, eight), 512u);

  // Another writer of the file checkpoints when it closes: this one's next batch of the
  // block is whole again, since the generation moved.
  {
    auto other = OpenFileStream(m_path, false);
    ASSERT_TRUE(other);
    auto otherStorage = OpenBlockStorage(other.Get());
    ASSERT_TRUE(otherStorage);
  }
  EXPECT_GE(DurableWrite(storage.Get(), block, 400, eight), 4096u);
  Bytes expected(512, 0);
  for (DWORD at : {0u, 100u, 200u, 300u, 400u}) std::copy(eight.begin(), eight.end(), expected.begin() + at);
  EXPECT_EQ(Read(storage.Get(), block, 512), expected);
}

// A scope that writes the bytes a block already holds (a document saved unchanged)
// leaves the block clean: its commit logs nothing of it and writes nothing in place.
TEST_F(RedoChangedRangesTest, WritingTheBytesABlockHoldsCommitsNothing) {
  const Bytes eight(8, 0x11);
  auto file = OpenFileStream(m_path, true);
  ASSERT_TRUE(file);
  auto storage = NewBlockStorage(file.Get());
  ASSERT_TRUE(storage);
  const DWORD block = NewBlock(storage.Get());
  (void)DurableWrite(storage.Get(), block, 40, eight);
  testing_support::FaultFileIo io(m_folder);
  EXPECT_EQ(DurableWrite(storage.Get(), block, 40, eight), 0u);
  for (const testing_support::FaultFileIo::Event& e : io.History())
    EXPECT_NE(e.kind, testing_support::FaultFileIo::Kind::Write) << e.path << " written at " << e.offset;
  EXPECT_GT(DurableWrite(storage.Get(), block, 40, Bytes(8, 0x12)), 0u);
  Bytes expected(64, 0);
  std::fill(expected.begin() + 40, expected.begin() + 48, 0x12);
  EXPECT_EQ(Read(storage.Get(), block, 64), expected);
}

// A power cut after durable scopes whose in-place writes never reached the disk whole:
// the block, committed before the log's generation began, holds neither its old bytes
// nor its new ones. The next open replays the block's whole image and the ranges after it.
TEST_F(RedoChangedRangesTest, ATornInPlaceWriteIsRepairedFromTheLog) {
  DWORD block = 0;
  Bytes expected(4000, 0);
  {
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    auto storage = NewBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    block = NewBlock(storage.Get());
    (void)DurableWrite(storage.Get(), block, 0, Bytes(16, 0x2F));
    std::fill(expected.begin(), expected.begin() + 16, 0x2F);
  }
  // Closing checkpointed: what follows is a generation of its own.
  testing_support::FaultFileIo io(m_folder);
  size_t cut = 0;
  {
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    for (DWORD k = 0; k < 6; ++k) {
      const Bytes bytes(16, BYTE(0x30 + k));
      const UINT64 logged = DurableWrite(storage.Get(), block, 16 + k * 600, bytes);
      if (k > 0) {
        EXPECT_LT(logged, 512u) << k;  // the first is whole
      }
      std::copy(bytes.begin(), bytes.end(), expected.begin() + 16 + k * 600);
    }
    cut = io.HistorySize();
  }
  const std::string state = m_root / "state";
  ASSERT_TRUE(std::filesystem::create_directory(state));
  // Everything written lands but the last in-place write of the block, which is torn.
  ASSERT_TRUE(io.Materialize(cut, {testing_support::FaultFileIo::Pick::All(), {}}, state));
  {
    auto torn = OpenFileStream(state + "/VantyxStorage.db", false);
    ASSERT_TRUE(torn);
    const UINT64 at = kAreaStart + UINT64(block) * 4096;
    Bytes garbage(4096, 0xEE);
    std::fill(garbage.begin() + 1024, garbage.begin() + 3072, 0xDD);
    WriteAt(torn.Get(), at, garbage);
  }
  testing_support::RestoreInPlace(state, m_folder);
  auto file = OpenFileStream(m_path, false);
  ASSERT_TRUE(file);
  auto storage = OpenBlockStorage(file.Get());
  ASSERT_TRUE(storage);
  EXPECT_EQ(Read(storage.Get(), block, 4000), expected);
}

}  // namespace
