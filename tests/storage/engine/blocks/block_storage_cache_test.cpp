// The block cache of one engine operation: what it saves, and that it never outlives
// the operation, a failure or a call out of the engine.
#include <gtest/gtest.h>

#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/base/operation_scope.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

// Counts the reads that reach the stream underneath; refuses writes below `failBelow`.
class CCountingStream : public CStream {
 public:
  // Wraps a stream, counting the Read calls that reach it and refusing writes that start below
  // failBelow.
  explicit CCountingStream(IBasicStream* inner) : m_inner(inner) {}

  LONG Seek(int64_t offset, DWORD origin) override { return m_inner->Seek(offset, origin); }
  LONG ReadByte() override { return m_inner->ReadByte(); }
  LONG WriteByte(BYTE value) override { return m_inner->WriteByte(value); }
  uint64_t GetPosition() override { return m_inner->GetPosition(); }
  uint64_t GetLength() override { return m_inner->GetLength(); }
  DWORD Write(const void* buffer, DWORD count) override {
    // A refused write returns 0 without touching the inner stream. With failBelow at 0, no
    // position is below it, so every write passes.
    return m_inner->GetPosition() < failBelow ? 0 : m_inner->Write(buffer, count);
  }
  DWORD Read(void* buffer, DWORD count) override {
    // Only Read is counted; ReadByte and the other calls pass through uncounted.
    ++reads;
    return m_inner->Read(buffer, count);
  }
  LONG Flush() override { return m_inner->Flush(); }
  LONG SetLength(uint64_t length) override { return m_inner->SetLength(length); }

  int reads = 0;
  uint64_t failBelow = 0;

 private:
  ComPtr<IBasicStream> m_inner;
};

Bytes ReadData(IBlockStorage* storage, DWORD block, DWORD offset, DWORD count) {
  Bytes bytes(count);
  // The buffer is cut to the count ReadBlock returns, so a refused read yields empty bytes.
  bytes.resize(storage->ReadBlock(block, offset, bytes.data(), count));
  return bytes;
}

void WriteData(IBlockStorage* storage, DWORD block, DWORD offset, const Bytes& bytes) {
  ASSERT_EQ(storage->WriteBlock(block, offset, bytes.data(), DWORD(bytes.size())), bytes.size());
}

}  // namespace

TEST(BlockStorageCache, OneOperationReadsTheHeaderAndEachBlockOnce) {
  auto memory = NewMemoryStream();
  auto counting = ComPtr<CCountingStream>::Attach(new CCountingStream(memory.Get()));
  auto storage = NewBlockStorage(counting.Get());
  DWORD a = 0, b = 0;
  ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &a), S_OK);
  ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &b), S_OK);
  WriteData(storage.Get(), a, 0, {1, 2, 3, 4});
  WriteData(storage.Get(), b, 100, {5, 6});

  // Apart, every read refreshes the header and reads the block.
  counting->reads = 0;
  EXPECT_EQ(ReadData(storage.Get(), a, 0, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(ReadData(storage.Get(), a, 2, 2), (Bytes{3, 4}));
  // With no operation, each read costs two stream reads, the header and then the block, so two
  // reads make 4.
  EXPECT_EQ(counting->reads, 4);

  counting->reads = 0;
  {
    COperationScope operation;
    EXPECT_EQ(ReadData(storage.Get(), a, 0, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(ReadData(storage.Get(), a, 2, 2), (Bytes{3, 4}));
    EXPECT_EQ(ReadData(storage.Get(), b, 100, 2), (Bytes{5, 6}));
    EXPECT_EQ(ReadData(storage.Get(), b, 101, 1), (Bytes{6}));
  }
  // Inside one operation, the header is read once and each block once, even though a and b are
  // each read twice at different offsets.
  EXPECT_EQ(counting->reads, 3);  // the header, block a, block b
}

TEST(BlockStorageCache, WritesReachTheFileAtOnceAndTheOperationReadsThemBack) {
  auto stream = NewMemoryStream();
  auto storage = NewBlockStorage(stream.Get());
  DWORD block = 0;
  ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
  // The block's first data byte in the raw stream, 16 bytes past kAreaStart, read directly to
  // bypass the storage.
  const UINT64 data = kAreaStart + 16;
  COperationScope operation;
  EXPECT_EQ(ReadData(storage.Get(), block, 0, 3), (Bytes{0, 0, 0}));
  WriteData(storage.Get(), block, 1, {7, 8});
  // The write is already in the stream while the operation is still open.
  EXPECT_EQ(ReadAt(stream.Get(), data, 3), (Bytes{0, 7, 8}));
  // The operation's later read of the block returns its own write, not the zeros it read first.
  EXPECT_EQ(ReadData(storage.Get(), block, 0, 3), (Bytes{0, 7, 8}));
  // A block handed out in the operation carries its new header at once.
  DWORD next = 0;
  ASSERT_EQ(storage->AllocateBlock(0x1234, &next), S_OK);
  // The link passed to AllocateBlock sits at byte 8 of the block's 4096-byte slot, read as a
  // little-endian 32-bit value.
  EXPECT_EQ(Le32(ReadAt(stream.Get(), kAreaStart + next * 4096 + 8, 4), 0), 0x1234u);
  EXPECT_EQ(storage->GetBlockCount(), 2u);
  // The header in the stream already counts both blocks before the operation ends.
  EXPECT_EQ(ReadStorageHeader(stream.Get()).blockCount, 2u);
}

TEST(BlockStorageCache, EachOperationSeesWhatAnotherStackWroteBeforeIt) {
  TempRoot root;
  auto file = OpenFileStream(root / "db", true);
  ASSERT_TRUE(file);
  auto mine = NewBlockStorage(file.Get());
  DWORD block = 0;
  ASSERT_EQ(mine->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
  WriteData(mine.Get(), block, 0, {1, 1});
  // A second storage stack over the same file acts as the other writer whose changes mine must
  // see.
  auto otherFile = OpenFileStream(root / "db", false);
  ASSERT_TRUE(otherFile);
  auto other = OpenBlockStorage(otherFile.Get());
  ASSERT_TRUE(other);

  for (BYTE round = 2; round < 5; ++round) {
    {
      COperationScope operation;
      // Each round opens a fresh operation, and it must return the previous round's bytes rather
      // than anything kept from an earlier operation.
      EXPECT_EQ(ReadData(mine.Get(), block, 0, 2), (Bytes{BYTE(round - 1), BYTE(round - 1)}));
    }
    // In place, with no header changing, and with a header change.
    WriteData(other.Get(), block, 0, {round, round});
    DWORD added = 0;
    // Allocating grows the block count, so the header in the file changes as well.
    ASSERT_EQ(other->AllocateBlock(BLOCK_LINK_NONE, &added), S_OK);
    WriteData(other.Get(), added, 0, {round});
    {
      COperationScope operation;
      EXPECT_EQ(ReadData(mine.Get(), block, 0, 2), (Bytes{round, round}));
      EXPECT_EQ(ReadData(mine.Get(), added, 0, 1), (Bytes{round}));
      // The counts agree only if mine reread the header when this operation began.
      EXPECT_EQ(mine->GetBlockCount(), other->GetBlockCount());
    }
  }
}

TEST(BlockStorageCache, ACallOutOfTheEngineEndsWhatTheOperationKnew) {
  TempRoot root;
  auto file = OpenFileStream(root / "db", true);
  ASSERT_TRUE(file);
  auto mine = NewBlockStorage(file.Get());
  DWORD block = 0;
  ASSERT_EQ(mine->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
  auto otherFile = OpenFileStream(root / "db", false);
  auto other = OpenBlockStorage(otherFile.Get());
  ASSERT_TRUE(other);

  COperationScope operation;
  // This read puts the block's contents in the operation's cache.
  EXPECT_EQ(ReadData(mine.Get(), block, 0, 1), (Bytes{0}));
  {
    COperationBreak callback;
    WriteData(other.Get(), block, 0, {9});
  }
  // Still in the same operation, the read after the break returns the 9 written by the other
  // stack, not the cached 0.
  EXPECT_EQ(ReadData(mine.Get(), block, 0, 1), (Bytes{9}));
}

TEST(BlockStorageCache, AFailedOperationLeavesNothingCached) {
  auto memory = NewMemoryStream();
  auto flaky = ComPtr<CCountingStream>::Attach(new CCountingStream(memory.Get()));
  auto storage = NewBlockStorage(flaky.Get());
  DWORD block = 0;
  ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
  WriteData(storage.Get(), block, 0, {1, 2});
  COperationScope operation;
  EXPECT_EQ(ReadData(storage.Get(), block, 0, 2), (Bytes{1, 2}));
  // The new block is written, its count grows in memory, and the header write fails.
  flaky->failBelow = kAreaStart;
  DWORD more = 0;
  EXPECT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &more), E_FAIL);
  flaky->failBelow = 0;
  // The operation goes back to the file: one block, whatever memory said.
  flaky->reads = 0;
  // Block 1, the one whose allocation failed, reads as empty because the reread header counts only
  // one block.
  EXPECT_EQ(ReadData(storage.Get(), 1, 0, 1), Bytes{});
  EXPECT_EQ(storage->GetBlockCount(), 1u);
  EXPECT_EQ(ReadData(storage.Get(), block, 0, 2), (Bytes{1, 2}));
  EXPECT_EQ(flaky->reads, 3);  // the header, then again after the refused read, and the block
}
