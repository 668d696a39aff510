/*
 * Exercises the block storage on in-memory streams by reading the stream's bytes back. This pins
 * the layout: a storage header after the file header, a blocks area on a page boundary, and blocks
 * made of a 16-byte header and a data area. Allocation takes freed blocks last-in first-out from
 * chain blocks before appending new ones, and freeing records entries in those chain blocks. The
 * tests also check that bad arrays, bad block lengths, corrupt chain counts and a stream resized
 * outside the storage are refused without changing any byte.
 */
#include "storage/engine/blocks/block_storage.h"

#include <gtest/gtest.h>

#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

// Each test gets its own temporary root and a fresh memory stream, so no state is shared between
// tests.
class BlockStorageTest : public ::testing::Test {
 protected:
  // Allocates `count` blocks and checks that they are appended in order.
  void AllocateFresh(IBlockStorage* storage, DWORD count) {
    // With no free entries, appended blocks are numbered from the current count, so the calls must
    // return first, first + 1, and so on in turn.
    DWORD first = storage->GetBlockCount();
    for (DWORD i = 0; i < count; ++i) {
      DWORD block = 0;
      ASSERT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
      ASSERT_EQ(block, first + i);
    }
  }

  DWORD Allocate(IBlockStorage* storage) {
    // 0xDEAD stays in the result only if the call returns without writing its output.
    DWORD block = 0xDEAD;
    EXPECT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), S_OK);
    return block;
  }

  // Block n's header starts at kAreaStart + n * blockLength and is 16 bytes long.
  Bytes BlockHeader(DWORD blockLength, DWORD block) { return ReadAt(stream.Get(), kAreaStart + block * blockLength, 16); }

  TempRoot root;
  ComPtr<CStreamBuffer> stream = NewMemoryStream();
};

TEST_F(BlockStorageTest, NewStorageIsOnePageOfHeaders) {
  // Filling the file header with 0xAB shows in the expected image that Create leaves those bytes
  // alone; the offset comes back as their length, 20.
  WriteAt(stream.Get(), 0, Bytes(kFileHeaderSize, 0xAB));
  DWORD offset = 0;
  ComPtr<IBlockStorage> storage;
  ASSERT_EQ(CreateBlockStorage(stream.Get(), &offset, storage.Put()), S_OK);
  EXPECT_EQ(offset, 20u);

  // The whole stream is one 4096-byte page: the 20 file-header bytes, the storage header fields
  // from offset 20, the id at 44, and zeros up to the blocks area at 4096.
  Bytes expected(4096, 0);
  std::fill(expected.begin(), expected.begin() + 20, 0xAB);
  const BYTE header[24] = {0x00, 0x10, 0, 0, 0, 0, 0, 0,  // blocks-area start 4096
                           0x00, 0x10, 0, 0,              // block length 4096
                           0, 0, 0, 0,                    // free-chain entries
                           0, 0, 0, 0,                    // current free-chain block
                           0, 0, 0, 0};                   // block count
  std::copy(std::begin(header), std::end(header), expected.begin() + 20);
  // Then the database's id: random, never 0.
  const Bytes held = ReadAll(stream.Get());
  ASSERT_EQ(held.size(), expected.size());
  EXPECT_NE(Le64(held, 44), 0u);
  // The id's 8 bytes are copied from the stream into the expected image, so the comparison ignores
  // their random value.
  std::copy(held.begin() + 44, held.begin() + 52, expected.begin() + 44);
  EXPECT_EQ(held, expected);
  EXPECT_EQ(storage->GetBlockCount(), 0u);
  // 4080 is the 4096-byte block length minus the 16-byte block header.
  EXPECT_EQ(storage->GetBlockDataSize(), 4080u);
}

TEST_F(BlockStorageTest, CreatePlacesTheBlocksAreaOnThePageAfterTheHeader) {
  struct Case {
    DWORD length;
    HRESULT result;
    UINT64 areaStart;
  } cases[] = {
      {20, S_OK, 4096},   {4072, S_OK, 4096}, {5000, S_OK, 8192},
      {0, E_FAIL, 0},     // the padding would be a page or more
      {4073, E_FAIL, 0},  // likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto s = NewMemoryStream();
    // Length 0 leaves the stream empty, which Create refuses.
    if (c.length) WriteAt(s.Get(), 0, Bytes(c.length, 0));
    DWORD offset = 0;
    // A null output pointer is accepted; Create still writes the header and padding to the stream.
    ASSERT_EQ(CreateBlockStorage(s.Get(), &offset, nullptr), c.result);
    if (FAILED(c.result)) continue;
    EXPECT_EQ(offset, c.length);
    EXPECT_EQ(s->GetLength(), c.areaStart);
    // The stream ends exactly at the area start, and the storage header's first 8-byte field
    // records that same start.
    EXPECT_EQ(Le64(ReadAt(s.Get(), c.length, 8), 0), c.areaStart);
  }
  DWORD offset = 0;
  EXPECT_EQ(CreateBlockStorage(nullptr, &offset, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateBlockStorage(stream.Get(), nullptr, nullptr), E_INVALIDARG);
}

TEST_F(BlockStorageTest, FirstAllocationAppendsBlockZero) {
  auto storage = NewBlockStorage(stream.Get());
  DWORD block = 0xDEAD;
  ASSERT_EQ(storage->AllocateBlock(0x1234, &block), S_OK);
  EXPECT_EQ(block, 0u);
  // The stream grows from one page of headers to 8192 bytes: the blocks area start plus one
  // 4096-byte block.
  EXPECT_EQ(stream->GetLength(), 8192u);
  // Block 0's header holds its own number, four 0xFF bytes, the 0x1234 passed to AllocateBlock as
  // a little-endian word, and then zeros.
  EXPECT_EQ(BlockHeader(4096, 0), (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ReadAt(stream.Get(), 4096 + 16, 4080), Bytes(4080, 0));
  EXPECT_EQ(ReadStorageHeader(stream.Get()).blockCount, 1u);
  EXPECT_EQ(storage->GetBlockCount(), 1u);
}

// Several blocks at once: the free chain's first, newest entry first, then appended
// blocks committed by one header write.
TEST_F(BlockStorageTest, ABatchTakesTheFreeChainFirstThenAppendsTheRest) {
  auto storage = NewBlockStorage(stream.Get());
  AllocateFresh(storage.Get(), 4);
  const DWORD freed = 1;
  ASSERT_EQ(storage->FreeBlocks(&freed, 1), S_OK);  // chain block 4 holds {4, 1}
  ComPtr<IBlockCache> cache;
  ASSERT_EQ(storage->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(cache.Put())), S_OK);
  DWORD blocks[4] = {};
  // Blocks 0 to 3 exist, and freeing 1 appended chain block 4 holding {4, 1}. The batch takes 1,
  // then chain block 4 itself, then appends 5 and 6, which brings the count to 7.
  ASSERT_EQ(cache->AllocateBlocks(0x55, 4, blocks), S_OK);
  EXPECT_EQ(std::vector<DWORD>(blocks, blocks + 4), (std::vector<DWORD>{1, 4, 5, 6}));
  const StorageHeader h = ReadStorageHeader(stream.Get());
  EXPECT_EQ(h.blockCount, 7u);
  EXPECT_EQ(h.freeCount, 0u);
  EXPECT_EQ(stream->GetLength(), kAreaStart + 7 * 4096);
  for (DWORD block : blocks) {
    SCOPED_TRACE(block);
    EXPECT_EQ(BlockHeader(4096, block),
              (Bytes{BYTE(block), 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0, 0, 0, 0, 0, 0, 0}));
  }
  // A batch of zero blocks is refused.
  EXPECT_EQ(cache->AllocateBlocks(0x55, 0, blocks), E_INVALIDARG);
}

TEST_F(BlockStorageTest, AllocationRefusesAFileChangedBehindItsBack) {
  // Growing or shrinking the stream by one byte makes its length disagree with the block count.
  // Allocation then fails, leaves the output untouched and writes nothing.
  for (int64_t change : {+1, -1}) {
    SCOPED_TRACE(change);
    auto s = NewMemoryStream();
    auto storage = NewBlockStorage(s.Get());
    AllocateFresh(storage.Get(), 1);
    ASSERT_EQ(s->SetLength(s->GetLength() + change), 1);
    Bytes before = ReadAll(s.Get());
    DWORD block = 0xDEAD;
    EXPECT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), E_FAIL);
    EXPECT_EQ(block, 0xDEADu);
    EXPECT_EQ(ReadAll(s.Get()), before);
  }
}

TEST_F(BlockStorageTest, FreedBlocksComeBackLastFirstThenTheirChainBlock) {
  auto storage = NewBlockStorage(stream.Get());
  AllocateFresh(storage.Get(), 10);
  const DWORD freed[] = {7, 9};
  ASSERT_EQ(storage->FreeBlocks(freed, 2), S_OK);
  // Block 10 was appended to hold the chain: entries {10, 7, 9}.
  StorageHeader h = ReadStorageHeader(stream.Get());
  EXPECT_EQ(h.blockCount, 11u);
  EXPECT_EQ(h.freeCount, 3u);
  EXPECT_EQ(h.freeBlock, 10u);
  Bytes entries = ReadAt(stream.Get(), kAreaStart + 10 * 4096 + 16, 12);
  EXPECT_EQ(Le32(entries, 0), 10u);
  EXPECT_EQ(Le32(entries, 4), 7u);
  EXPECT_EQ(Le32(entries, 8), 9u);

  // Entries are taken from the end: 9, then 7, then chain block 10 itself. With the chain empty,
  // the next block is appended as 11.
  EXPECT_EQ(Allocate(storage.Get()), 9u);
  EXPECT_EQ(Allocate(storage.Get()), 7u);
  EXPECT_EQ(Allocate(storage.Get()), 10u);
  EXPECT_EQ(ReadStorageHeader(stream.Get()).freeCount, 0u);
  EXPECT_EQ(Allocate(storage.Get()), 11u);
}

// Enough blocks are freed, in two calls, to need a second chain block; allocation then
// hands everything back in the reverse order of the entries.
TEST_F(BlockStorageTest, FreeChainIsLastInFirstOutAcrossTwoChainBlocks) {
  for (DWORD blockLength : {32u, 4096u}) {
    SCOPED_TRACE(blockLength);
    auto s = NewMemoryStream();
    auto storage = NewBlockStorage(s.Get(), blockLength);
    ASSERT_TRUE(storage);
    // The first entry of each chain block is the chain block itself. With 32-byte blocks, (32 -
    // 16) / 4 gives 4 entries and n = 6. The calls free {2, 1, 0} and {3, 4, 5}, so the entries
    // become {6, 2, 1, 0} and {7, 3, 4, 5}.
    const DWORD perChainBlock = (blockLength - 16) / 4;
    const DWORD n = perChainBlock - 1 + 3;  // a full first chain block, three in the second
    AllocateFresh(storage.Get(), n);

    std::vector<DWORD> firstCall, secondCall;
    for (DWORD b = n / 2; b-- > 0;) firstCall.push_back(b);  // descending
    for (DWORD b = n / 2; b < n; ++b) secondCall.push_back(b);
    ASSERT_EQ(storage->FreeBlocks(firstCall.data(), DWORD(firstCall.size())), S_OK);
    ASSERT_EQ(storage->FreeBlocks(secondCall.data(), DWORD(secondCall.size())), S_OK);

    // Entries in order: chain block n, E − 1 freed blocks, chain block n + 1, the rest.
    std::vector<DWORD> entries{n};
    std::vector<DWORD> freedOrder = firstCall;
    freedOrder.insert(freedOrder.end(), secondCall.begin(), secondCall.end());
    for (DWORD i = 0; i < freedOrder.size(); ++i) {
      if (i == perChainBlock - 1) entries.push_back(n + 1);
      entries.push_back(freedOrder[i]);
    }
    StorageHeader h = ReadStorageHeader(s.Get());
    EXPECT_EQ(h.freeCount, entries.size());
    EXPECT_EQ(h.freeBlock, n + 1);
    EXPECT_EQ(h.blockCount, n + 2);
    // In a chain block's header, word 0 is the block's own number and the word at offset 8 links
    // to the previous chain block.
    Bytes second = ReadAt(s.Get(), kAreaStart + UINT64(n + 1) * blockLength, 16);
    EXPECT_EQ(Le32(second, 0), n + 1);
    EXPECT_EQ(Le32(second, 8), n) << "the second chain block links to the first";

    // Allocation returns every entry in reverse (for 32-byte blocks: 5, 4, 3, 7, 0, 1, 2, 6) and
    // then appends n + 2.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) ASSERT_EQ(Allocate(storage.Get()), *it);
    EXPECT_EQ(ReadStorageHeader(s.Get()).freeCount, 0u);
    EXPECT_EQ(Allocate(storage.Get()), n + 2);
  }
}

TEST_F(BlockStorageTest, FreeBlocksRefusesABadArrayBeforeChangingAnything) {
  auto storage = NewBlockStorage(stream.Get());
  AllocateFresh(storage.Get(), 4);
  const DWORD one[] = {1};
  ASSERT_EQ(storage->FreeBlocks(one, 1), S_OK);
  struct Case {
    const char* name;
    std::vector<DWORD> blocks;
  } cases[] = {
      {"at the block count", {0, 5}},  // blocks 0..4 exist (4 is the chain block)
      {"far beyond", {0xFFFFFFFF}},
      {"twice in one call", {2, 3, 2}},
      {"the same block twice", {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes before = ReadAll(stream.Get());
    // Each case holds a bad entry somewhere in the array. The stream stays unchanged byte for
    // byte, so the array is checked in full before anything is written.
    EXPECT_EQ(storage->FreeBlocks(c.blocks.data(), DWORD(c.blocks.size())), E_INVALIDARG);
    EXPECT_EQ(ReadAll(stream.Get()), before);
  }
  EXPECT_EQ(storage->FreeBlocks(nullptr, 1), E_INVALIDARG);
  Bytes before = ReadAll(stream.Get());
  // A null array with a count of zero succeeds and writes nothing.
  EXPECT_EQ(storage->FreeBlocks(nullptr, 0), S_OK);
  EXPECT_EQ(ReadAll(stream.Get()), before);
}

TEST_F(BlockStorageTest, OpenChecksTheBlockLength) {
  struct Case {
    DWORD blockLength;
    HRESULT result;
  } cases[] = {
      {4096, S_OK}, {32, S_OK},     {1u << 20, S_OK},
      {4094, E_FAIL},  // not a multiple of 4
      {28, E_FAIL},    // below 32
      {0, E_FAIL},     {(1u << 20) + 4, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockLength);
    auto s = NewMemoryStream();
    WriteAt(s.Get(), 0, Bytes(kFileHeaderSize, 0));
    DWORD offset = 0;
    ASSERT_EQ(CreateBlockStorage(s.Get(), &offset, nullptr), S_OK);
    // The block length sits 8 bytes into the storage header. Overwriting it between Create and
    // InitData tests only the check made when the storage is opened.
    WriteLe32At(s.Get(), offset + 8, c.blockLength);
    auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
    EXPECT_EQ(storage->InitData(s.Get(), offset), c.result);
    DWORD block = 0;
    if (FAILED(c.result)) {
      // A storage whose InitData failed refuses allocation.
      EXPECT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), E_FAIL);
    }
  }
  auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
  EXPECT_EQ(storage->InitData(nullptr, 20), E_INVALIDARG);
}

TEST_F(BlockStorageTest, ReadAndWriteStayInsideTheDataArea) {
  auto storage = NewBlockStorage(stream.Get());
  AllocateFresh(storage.Get(), 1);
  const BYTE data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  BYTE back[11] = {};
  // 4070 + 10 ends exactly at the data area's last byte, 4080.
  EXPECT_EQ(storage->WriteBlock(0, 4070, data, 10), 10u);
  EXPECT_EQ(storage->ReadBlock(0, 4070, back, 10), 10u);
  EXPECT_TRUE(std::equal(data, data + 10, back));
  EXPECT_EQ(ReadAt(stream.Get(), kAreaStart + 16 + 4070, 10), Bytes(data, data + 10));

  struct Case {
    const char* name;
    DWORD block, offset, count;
  } refused[] = {
      {"past the data area", 0, 4070, 11},
      {"nothing", 0, 0, 0},
      {"block beyond the count", 1, 0, 4},
      {"offset wrapping around", 0, 0xFFFFFFFE, 4},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Each refused read and write returns 0 bytes: one byte past the area, a zero count, block 1
    // when only block 0 exists, or an offset that wraps around when 4 is added.
    EXPECT_EQ(storage->ReadBlock(c.block, c.offset, back, c.count), 0u);
    EXPECT_EQ(storage->WriteBlock(c.block, c.offset, data, c.count), 0u);
  }
  // The stream is still 8192 bytes, so no refused write extended it.
  EXPECT_EQ(stream->GetLength(), 8192u);
}

TEST_F(BlockStorageTest, ChainBlockWithAWrongNumberStopsTheAllocationPastIt) {
  auto storage = NewBlockStorage(stream.Get());
  AllocateFresh(storage.Get(), 3);
  const DWORD one[] = {1};
  ASSERT_EQ(storage->FreeBlocks(one, 1), S_OK);  // chain block 3 holds {3, 1}
  EXPECT_EQ(Allocate(storage.Get()), 1u);
  // Chain block 3's first word should be its own number. After block 1 is taken, the only entry
  // left is block 3 itself, so allocation reads the wrong number, fails, and keeps the free count
  // at 1.
  WriteLe32At(stream.Get(), kAreaStart + 3 * 4096, 99);
  DWORD block = 0xDEAD;
  EXPECT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), E_FAIL);
  EXPECT_EQ(ReadStorageHeader(stream.Get()).freeCount, 1u);
}

TEST_F(BlockStorageTest, CorruptChainCountsFailInsteadOfReadingAnywhere) {
  auto storage = NewBlockStorage(stream.Get());
  AllocateFresh(storage.Get(), 2);
  struct Case {
    const char* name;
    DWORD freeCount, freeBlock;
  } cases[] = {
      {"more entries than blocks", 1000, 0},
      {"all ones", 0xFFFFFFFF, 0},
      {"chain block beyond the count", 1, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The free count sits at offset 12 of the storage header and the current free-chain block at
    // offset 16; both are set to values the block count cannot back.
    WriteLe32At(stream.Get(), kStorageHeaderAt + 12, c.freeCount);
    WriteLe32At(stream.Get(), kStorageHeaderAt + 16, c.freeBlock);
    Bytes before = ReadAll(stream.Get());
    DWORD block = 0xDEAD;
    EXPECT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &block), E_FAIL);
    const DWORD freed[] = {0};
    EXPECT_EQ(storage->FreeBlocks(freed, 1), E_FAIL);
    EXPECT_EQ(ReadAll(stream.Get()), before);
  }
}

TEST_F(BlockStorageTest, InterfaceAndFlush) {
  auto storage = NewBlockStorage(stream.Get());
  void* out = nullptr;
  ASSERT_EQ(storage->QueryInterface(IID_IBlockStorage, &out), S_OK);
  // QueryInterface returns the same pointer and adds a reference, which is released on the next
  // line.
  EXPECT_EQ(out, static_cast<void*>(storage.Get()));
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(storage->QueryInterface(IID_IBasicStream, &out), E_NOINTERFACE);
  EXPECT_EQ(storage->QueryInterface(IID_IBlockStorage, nullptr), E_INVALIDARG);
  EXPECT_EQ(storage->Flush(), S_OK);
  EXPECT_EQ(storage->Reload(), S_OK);
  auto closed = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
  // A storage that was never initialized fails Flush.
  EXPECT_EQ(closed->Flush(), E_FAIL);
}

}  // namespace
