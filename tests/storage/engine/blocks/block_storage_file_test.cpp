// A block storage on a database file: a block a lock scope appends reaches the file once,
// when the scope ends; the file grows by runs of blocks that later appends (of any writer)
// take, and the room left is given back when the storage closes; reads see the file as it
// is, and a header that counts blocks the file does not hold fails the read. A batch
// marked applying while another description holds the file-wide lock is its live
// holder's: an operation goes on without waiting, and the next holder of the lock looks
// into the mark; while nobody holds the lock, the next operation does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/unique_fd.h"

#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/base/operation_scope.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

constexpr DWORD kBlock = 4096;
// The change word's log slot: bits 0..39 hold the log's end.
constexpr uint64_t kEndMask = (uint64_t(1) << 40) - 1;

class BlockStorageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    m_file = OpenFileStream(m_path, true);
    ASSERT_TRUE(m_file);
    m_storage = NewBlockStorage(m_file.Get());
    ASSERT_TRUE(m_storage);
  }

  // The file as it is, through a stream of its own.
  Bytes FileAt(UINT64 at, DWORD count) {
    auto file = OpenFileStream(m_path, false);
    return file ? ReadAt(file.Get(), at, count) : Bytes{};
  }
  UINT64 FileLength() {
    auto file = OpenFileStream(m_path, false);
    return file ? file->GetLength() : 0;
  }
  static UINT64 BlockAt(DWORD block) { return kAreaStart + UINT64(block) * kBlock; }

  TempRoot m_root;
  std::string m_path;
  ComPtr<CFileStream> m_file;
  ComPtr<IBlockStorage> m_storage;
};

TEST_F(BlockStorageFileTest, AScopesAppendedBlockReachesTheFileOnceWhenTheScopeEnds) {
  DWORD block = 0;
  CLockScope::Enter();
  ASSERT_EQ(m_storage->AllocateBlock(0x1234, &block), S_OK);
  const Bytes data{1, 2, 3};
  ASSERT_EQ(m_storage->WriteBlock(block, 10, data.data(), 3), 3u);
  // Counted at once (the header commits the allocation), held until the scope ends.
  EXPECT_EQ(ReadStorageHeader(m_file.Get()).blockCount, block + 1);
  EXPECT_GE(FileLength(), BlockAt(block + 1));
  EXPECT_EQ(FileAt(BlockAt(block), 32), Bytes(32, 0));
  Bytes read(3);
  EXPECT_EQ(m_storage->ReadBlock(block, 10, read.data(), 3), 3u);
  EXPECT_EQ(read, data);
  CLockScope::Leave();

  const Bytes header = FileAt(BlockAt(block), 16);
  EXPECT_EQ(header, (Bytes{BYTE(block), 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(FileAt(BlockAt(block) + 16 + 10, 3), data);
}

TEST_F(BlockStorageFileTest, AppendsTakeTheRoomTheFileGrewByAndTheRestGoesOnClose) {
  DWORD first = 0;
  CLockScope::Enter();
  ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &first), S_OK);
  CLockScope::Leave();
  const UINT64 grown = FileLength();
  EXPECT_EQ(grown, BlockAt(first + CBlockStorage::kGrowthBlocks));

  // Another writer of the file, outside every scope, appends into the room.
  {
    auto otherFile = OpenFileStream(m_path, false);
    auto other = OpenBlockStorage(otherFile.Get());
    ASSERT_TRUE(other);
    DWORD second = 0;
    ASSERT_EQ(other->AllocateBlock(0x77, &second), S_OK);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Le32(FileAt(BlockAt(second) + 8, 4), 0), 0x77u);
  }
  EXPECT_EQ(FileLength(), grown);
  // This writer goes on after it, in the same room.
  DWORD third = 0;
  CLockScope::Enter();
  ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &third), S_OK);
  CLockScope::Leave();
  EXPECT_EQ(third, first + 2);
  EXPECT_EQ(FileLength(), grown);

  m_storage = nullptr;
  EXPECT_EQ(FileLength(), BlockAt(third + 1));
  EXPECT_EQ(ReadStorageHeader(m_file.Get()).blockCount, third + 1);
}

// A scope that dirties more blocks than the cache keeps across operations, up to the
// overflow's bound, writes none of them in place before it ends; past the bound it writes
// early. Either way the file holds all of them once it has ended.
TEST_F(BlockStorageFileTest, AScopeWritesEarlyOnlyPastTheCachesOverflow) {
  struct Case {
    DWORD blocks;
    bool early;
  };
  const Case cases[] = {{DWORD(CBlockSlotCache::kLastingBlocks + 64), false},
                        {DWORD(CBlockSlotCache::kScopeBlocks - 64), false},
                        {DWORD(CBlockSlotCache::kScopeBlocks + 64), true},
                        {DWORD(CBlockSlotCache::kLastingBlocks + 64), false}};
  BYTE mark = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    ++mark;
    std::vector<DWORD> blocks(c.blocks);
    CLockScope::Enter();
    for (DWORD& block : blocks) {
      ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
      const Bytes data{mark, BYTE(block), BYTE(block >> 8)};
      ASSERT_EQ(m_storage->WriteBlock(block, 0, data.data(), 3), 3u);
    }
    DWORD inPlace = 0;
    for (DWORD block : blocks) inPlace += FileAt(BlockAt(block) + 16, 1) == Bytes{mark};
    EXPECT_EQ(inPlace > 0, c.early);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    for (DWORD block : blocks) ASSERT_EQ(FileAt(BlockAt(block) + 16, 3), (Bytes{mark, BYTE(block), BYTE(block >> 8)}));
  }
}

TEST_F(BlockStorageFileTest, ReadsSeeWhatAnotherStorageWroteAfterTheFileGrew) {
  DWORD block = 0;
  ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
  Bytes read(4);
  ASSERT_EQ(m_storage->ReadBlock(block, 0, read.data(), 4), 4u);
  auto otherFile = OpenFileStream(m_path, false);
  auto other = OpenBlockStorage(otherFile.Get());
  ASSERT_TRUE(other);
  // Far more than the file held when this storage first read it.
  DWORD last = 0;
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(other->AllocateBlock(BLOCK_LINK_NONE, &last), S_OK);
  const Bytes written{9, 8, 7, 6};
  ASSERT_EQ(other->WriteBlock(last, 100, written.data(), 4), 4u);
  ASSERT_EQ(other->WriteBlock(block, 0, written.data(), 4), 4u);
  ASSERT_EQ(m_storage->ReadBlock(last, 100, read.data(), 4), 4u);
  EXPECT_EQ(read, written);
  ASSERT_EQ(m_storage->ReadBlock(block, 0, read.data(), 4), 4u);
  EXPECT_EQ(read, written);
}

TEST_F(BlockStorageFileTest, AHeaderCountingBlocksTheFileDoesNotHoldFailsTheRead) {
  DWORD block = 0;
  ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
  m_storage = nullptr;
  WriteLe32At(m_file.Get(), kStorageHeaderAt + 20, 100);
  auto storage = OpenBlockStorage(m_file.Get());
  ASSERT_TRUE(storage);
  Bytes read(4);
  EXPECT_EQ(storage->ReadBlock(block, 0, read.data(), 4), 4u);
  EXPECT_EQ(storage->ReadBlock(50, 0, read.data(), 4), 0u);
  EXPECT_EQ(storage->ReadBlock(99, kBlock - 16 - 4, read.data(), 4), 0u);
}

TEST_F(BlockStorageFileTest, AMarkWhileALiveHolderHasTheFileWideLockIsNotWaitedForAndAfterItIsRecovered) {
  DWORD block = 0;
  ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
  platform::UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  std::unique_ptr<platform::ChangeWord> word = OpenChangeWord(fd.Get());
  ASSERT_TRUE(word);
  auto otherFile = OpenFileStream(m_path, false);
  auto other = OpenBlockStorage(otherFile.Get());
  ASSERT_TRUE(other);
  std::atomic<bool> read{false};
  std::thread reader;
  {
    CFileWideLock holder(other.Get());
    ASSERT_FALSE(holder.Failed());
    // A mark no batch of the log stands at: the holder's, as far as others can tell.
    word->Store(kSlotApplying, (word->Load(kSlotLog) & kEndMask) + 1000);
    reader = std::thread([&] {
      Bytes bytes(4);
      read = m_storage->ReadBlock(block, 0, bytes.data(), 4) == 4;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!read && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(read) << "the read waited for the file-wide lock";
  }
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_NE(word->Load(kSlotApplying), 0u);
  // The mark stays until the next holder of the lock looks into it (one past the log's
  // end is taken away).
  DWORD next = 0;
  ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &next), S_OK);
  EXPECT_EQ(word->Load(kSlotApplying), 0u);
  // A mark while nobody holds the lock may be a dead writer's: the next operation looks.
  word->Store(kSlotApplying, (word->Load(kSlotLog) & kEndMask) + 2000);
  Bytes bytes(4);
  ASSERT_EQ(m_storage->ReadBlock(block, 0, bytes.data(), 4), 4u);
  EXPECT_EQ(word->Load(kSlotApplying), 0u);
}

// A writer that died as it wrote its committed batch in place leaves the batch marked
// applying. Whatever the next holder of the file-wide lock does with it (a spill of a
// scope, an allocation), the batch is written again first: a base appended behind it
// would leave it no longer the log's last, and the mark would be taken away unwritten.
TEST_F(BlockStorageFileTest, ABatchADeadWriterLeftApplyingIsWrittenBeforeTheNextHolderWrites) {
  struct Case {
    const char* name;
    bool spill;  // else the next write is an allocation (a file-wide section)
  };
  for (const Case& c : {Case{"a spill", true}, Case{"an allocation", false}}) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string path = root / "VantyxStorage.db";
    auto created = OpenFileStream(path, true);
    ASSERT_TRUE(created);
    auto writer = NewBlockStorage(created.Get());
    ASSERT_TRUE(writer);
    DWORD blocks[2] = {};
    for (DWORD& block : blocks) ASSERT_EQ(writer->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    std::unique_ptr<platform::ChangeWord> word = OpenChangeWord(fd.Get());
    ASSERT_TRUE(word);
    const Bytes committed(64, 0x22);
    const uint64_t start = word->Load(kSlotLog) & kEndMask;
    CLockScope::Enter();
    ASSERT_EQ(writer->WriteBlock(blocks[0], 0, committed.data(), 64), 64u);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    ASSERT_GT(word->Load(kSlotLog) & kEndMask, start);
    auto nextFile = OpenFileStream(path, false);
    auto next = OpenBlockStorage(nextFile.Get());
    ASSERT_TRUE(next);
    CLockScope::Enter();
    const Bytes other(64, 0x33);
    if (c.spill) {
      ASSERT_EQ(next->WriteBlock(blocks[1], 0, other.data(), 64), 64u);
    }
    // The writer dies now, its batch marked and its block half written.
    word->Store(kSlotApplying, start + 1);
    WriteAt(OpenFileStream(path, false).Get(), BlockAt(blocks[0]) + 16, Bytes(32, 0x77));
    if (c.spill) {
      CWriteBack::Spill();
    } else {
      DWORD block = 0;
      ASSERT_EQ(next->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
    }
    ASSERT_EQ(CLockScope::Leave(), S_OK);
    EXPECT_EQ(word->Load(kSlotApplying), 0u);
    EXPECT_EQ(ReadAt(OpenFileStream(path, false).Get(), BlockAt(blocks[0]) + 16, 64), committed);
  }
}

// The file may grow shorter while a log generation stands: a dead writer's appends and
// the room it grew the file by go when it is rolled back. A storage that first saw the
// generation while the file was longer appends at the end as it is now: there is nothing
// before its append to keep.
TEST_F(BlockStorageFileTest, AnAppendWhereTheFileGrewShorterSinceTheGenerationWasSeenSucceeds) {
  DWORD first = 0;
  ASSERT_EQ(m_storage->AllocateBlock(BLOCK_LINK_NONE, &first), S_OK);
  platform::UniqueFd fd(::open(m_path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  std::unique_ptr<platform::ChangeWord> word = OpenChangeWord(fd.Get());
  ASSERT_TRUE(word);
  const UINT64 end = FileLength();
  ASSERT_EQ(end, BlockAt(first + 1));
  // Room past the count, as a writer's growth leaves it.
  ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(BlockAt(first + 1 + CBlockStorage::kGrowthBlocks))), 0);
  word->Bump();

  // A storage that first writes while the room is there; then the room goes, the log's
  // generation standing.
  auto laterFile = OpenFileStream(m_path, false);
  auto later = OpenBlockStorage(laterFile.Get());
  ASSERT_TRUE(later);
  const uint64_t generation = word->Load(kSlotLog) >> 42;
  const Bytes data{4, 5, 6};
  ASSERT_EQ(later->WriteBlock(first, 0, data.data(), 3), 3u);
  ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(end)), 0);
  word->Bump();
  ASSERT_EQ(word->Load(kSlotLog) >> 42, generation);

  DWORD appended = 0;
  ASSERT_EQ(later->AllocateBlock(0x55, &appended), S_OK);
  EXPECT_EQ(appended, first + 1);
  EXPECT_EQ(Le32(FileAt(BlockAt(appended) + 8, 4), 0), 0x55u);
  Bytes read(3);
  ASSERT_EQ(m_storage->ReadBlock(first, 0, read.data(), 3), 3u);
  EXPECT_EQ(read, data);
}

}  // namespace
