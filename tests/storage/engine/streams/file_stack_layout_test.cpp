// The bytes of a new database file, block by block: what the file stack, the stream
// storage, the data store and the root storage lay down, in the order they do it.
#include <gtest/gtest.h>

#include <vector>

#include "common/streams/stream_buffer.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/streams/file_system.h"

using platform::ComPtr;

namespace {

constexpr DWORD kPage = 4096;
constexpr DWORD kData = kPage - 16;  // data area of a block
constexpr DWORD kUIntKey = 0x00010002;

std::vector<BYTE> FileBytes(IBasicStream* file) {
  std::vector<BYTE> bytes(static_cast<size_t>(file->GetLength()));
  EXPECT_EQ(file->Seek(0, STREAM_SEEK_BEGIN), 1);
  EXPECT_EQ(file->Read(bytes.data(), static_cast<DWORD>(bytes.size())), bytes.size());
  return bytes;
}

// The data area of block `block` as it should read: zeros with the given u32 words
// placed at their data offsets (and one u64 at offset 0 for a stream head).
struct Expected {
  std::vector<BYTE> data = std::vector<BYTE>(kData, 0);
  Expected& Word(DWORD at, DWORD value) {
    coding::PutU32(&data[at], value);
    return *this;
  }
  Expected& Long(DWORD at, UINT64 value) {
    coding::PutU64(&data[at], value);
    return *this;
  }
  // A block tree rooted in this head block: header at 8, flag word at 36, head node at 40.
  Expected& Tree(DWORD head, const std::vector<std::pair<DWORD, DWORD>>& entries) {
    const DWORD header[] = {kUIntKey, kData, 4, 1, head, 0, static_cast<DWORD>(entries.size())};
    for (DWORD i = 0; i < 7; ++i) Word(8 + 4 * i, header[i]);
    Word(36, 0);
    Word(40, static_cast<DWORD>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      Word(static_cast<DWORD>(44 + 8 * i), entries[i].first);
      Word(static_cast<DWORD>(48 + 8 * i), entries[i].second);
    }
    return *this;
  }
};

}  // namespace

TEST(FileStackLayout, NewFileBlockByBlock) {
  auto file = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  ASSERT_EQ(file->InitData(0), S_OK);
  ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
  const std::vector<BYTE> bytes = FileBytes(file.Get());

  // Eleven blocks after the header page.
  constexpr DWORD kBlocks = 11;
  ASSERT_EQ(bytes.size(), size_t{kPage} * (1 + kBlocks));
  std::vector<BYTE> page(kPage, 0);
  const DWORD fileHeader[] = {1, 20, 0, 0, 3};
  for (DWORD i = 0; i < 5; ++i) coding::PutU32(&page[4 * i], fileHeader[i]);
  coding::PutU64(&page[20], kPage);
  coding::PutU32(&page[28], kPage);
  coding::PutU32(&page[32], 0);
  coding::PutU32(&page[36], 0);
  coding::PutU32(&page[40], kBlocks);
  // The database's id, random and never 0, follows the block-storage header.
  EXPECT_NE(coding::GetU64(&bytes[44]), 0u);
  std::copy(bytes.begin() + 44, bytes.begin() + 52, page.begin() + 44);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + kPage), page);

  Expected blocks[kBlocks];
  // 0: the stream directory, {reserved, next stream 5}, streams 0-4 to their head blocks.
  blocks[0].Word(0, 0).Word(4, 5).Tree(0, {{0, 1}, {1, 3}, {2, 4}, {3, 7}, {4, 9}});
  // 1-2: stream 0, the data store's header and class table (60 bytes).
  blocks[1].Long(0, 60).Tree(1, {{0, 2}});
  blocks[2].Word(0, 0).Word(4, 1).Word(8, 2).Word(12, 256).Word(16, 5);
  for (DWORD i = 0; i < 5; ++i) blocks[2].Word(20 + 8 * i, 16u << i);
  // 3: stream 1, the data store's empty data stream.
  blocks[3].Long(0, 0).Tree(3, {});
  // 4-6: stream 2, the data store's index: a stream tree header and an empty 4096-byte root.
  blocks[4].Long(0, 28 + kPage).Tree(4, {{0, 5}, {1, 6}});
  const DWORD streamTree[] = {kUIntKey, kPage, 4, 1, 28, 0, 0};
  for (DWORD i = 0; i < 7; ++i) blocks[5].Word(4 * i, streamTree[i]);
  // 7-8: stream 3, the root storage {own stream 3, file table 4}.
  blocks[7].Long(0, 8).Tree(7, {{0, 8}});
  blocks[8].Word(0, 3).Word(4, 4);
  // 9-10: stream 4, the root file table {0 entries, 19 slots} and 19 empty slots.
  blocks[9].Long(0, 8 + 19 * 8).Tree(9, {{0, 10}});
  blocks[10].Word(0, 0).Word(4, 19);

  for (DWORD b = 0; b < kBlocks; ++b) {
    SCOPED_TRACE(b);
    const size_t at = size_t{kPage} * (1 + b);
    std::vector<BYTE> header(16);
    coding::PutU32(&header[0], b);
    coding::PutU32(&header[4], 0xFFFFFFFF);
    coding::PutU32(&header[8], 0xFFFFFFFF);
    coding::PutU32(&header[12], 0);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + at, bytes.begin() + at + 16), header);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + at + 16, bytes.begin() + at + kPage), blocks[b].data);
  }
}
