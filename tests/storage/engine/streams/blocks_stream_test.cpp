#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/streams/stream_storage.h"

#include <gtest/gtest.h>

#include "tests/storage/engine/streams/file_stack_test_support.h"

using file_stack_test::EngineStack;
using file_stack_test::Pattern;
using file_stack_test::ReadAll;
using platform::ComPtr;

namespace {

constexpr DWORD C = 4080;  // block data size

ComPtr<IBasicStream> NewStream(EngineStack& stack, DWORD* number = nullptr) {
  ComPtr<IBasicStream> s;
  DWORD n = 0;
  EXPECT_EQ(stack.streams->CreateStream(0, s.Put(), &n), S_OK);
  if (number) *number = n;
  return s;
}

ComPtr<IBasicStream> Open(EngineStack& stack, DWORD number) {
  ComPtr<IBasicStream> s;
  EXPECT_EQ(stack.streams->OpenStream(number, BLOCKS_STREAM_SHARED_LENGTH, s.Put()), S_OK);
  return s;
}

// The blocks of a stream's index, by ordinal.
std::vector<DWORD> IndexBlocks(IBlockStorage* blocks, DWORD headBlock) {
  auto index = ComPtr<CBPlusTreeBlocks>::Attach(new CBPlusTreeBlocks);
  EXPECT_EQ(index->InitData(blocks, headBlock), S_OK);
  std::vector<DWORD> out;
  index->EnumKeys(
      [](void* context, IKey*, void* value, DWORD) -> LONG {
        static_cast<std::vector<DWORD>*>(context)->push_back(*static_cast<DWORD*>(value));
        return 1;
      },
      &out);
  return out;
}

// The length as the stream's head block holds it.
uint64_t HeadLength(EngineStack& stack, IBasicStream* stream) {
  BYTE raw[8] = {};
  EXPECT_EQ(stack.blocks->ReadBlock(static_cast<CBlocksStream*>(stream)->GetHeadBlock(), 0, raw, 8), 8u);
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = length << 8 | raw[i];
  return length;
}

}  // namespace

TEST(BlocksStream, GrowsAndShrinksAcrossBlockBoundaries) {
  EngineStack stack;
  auto s = NewStream(stack);
  const DWORD head = static_cast<CBlocksStream*>(s.Get())->GetHeadBlock();
  auto data = Pattern(5000);
  ASSERT_EQ(s->Write(data.data(), 5000), 5000u);
  EXPECT_EQ(s->GetLength(), 5000u);
  EXPECT_EQ(s->GetPosition(), 5000u);
  auto blocks = IndexBlocks(stack.blocks.Get(), head);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(ReadAll(s.Get()), data);

  // Shrinking to one block frees ordinal 1's block: it is the next one handed out.
  ASSERT_EQ(s->SetLength(C), 1);
  EXPECT_EQ(IndexBlocks(stack.blocks.Get(), head).size(), 1u);
  DWORD reused = 0;
  ASSERT_EQ(stack.blocks->AllocateBlock(BLOCK_LINK_NONE, &reused), S_OK);
  EXPECT_EQ(reused, blocks[1]);
  ASSERT_EQ(stack.blocks->FreeBlocks(&reused, 1), S_OK);

  EXPECT_EQ(s->GetPosition(), C);  // lowered to the new length
  std::vector<BYTE> front(data.begin(), data.begin() + C);
  EXPECT_EQ(ReadAll(s.Get()), front);

  ASSERT_EQ(s->SetLength(0), 1);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_TRUE(IndexBlocks(stack.blocks.Get(), head).empty());
  EXPECT_EQ(s->ReadByte(), -1);
}

TEST(BlocksStream, WritesInsideAndPastTheEnd) {
  EngineStack stack;
  auto s = NewStream(stack);
  auto data = Pattern(3 * C + 17, 3);
  ASSERT_EQ(s->Write(data.data(), static_cast<DWORD>(data.size())), data.size());
  // Overwrite a run that straddles two boundaries and runs past the end.
  auto patch = Pattern(2 * C + 100, 99);
  ASSERT_EQ(s->Seek(C - 10, STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(s->Write(patch.data(), static_cast<DWORD>(patch.size())), patch.size());
  data.resize(C - 10 + patch.size());
  std::copy(patch.begin(), patch.end(), data.begin() + (C - 10));
  EXPECT_EQ(ReadAll(s.Get()), data);

  data.resize(C - 10 + patch.size() + 3000);
  auto tail = Pattern(data.size() - (C - 10 + patch.size()), 42);
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END), 1);
  ASSERT_EQ(s->Write(tail.data(), static_cast<DWORD>(tail.size())), tail.size());
  std::copy(tail.begin(), tail.end(), data.end() - tail.size());
  EXPECT_EQ(ReadAll(s.Get()), data);

  // A read near the end is cut to the length.
  ASSERT_EQ(s->Seek(-4, STREAM_SEEK_END), 1);
  BYTE buffer[10];
  EXPECT_EQ(s->Read(buffer, 10), 4u);
}

TEST(BlocksStream, SeekStaysInsideTheStream) {
  EngineStack stack;
  auto s = NewStream(stack);
  auto data = Pattern(10);
  ASSERT_EQ(s->Write(data.data(), 10), 10u);
  struct Case {
    int64_t offset;
    DWORD origin;
    LONG result;
    uint64_t position;
  };
  const Case cases[] = {
      {1, STREAM_SEEK_END, 0, 10},  {0, STREAM_SEEK_END, 1, 10},      {-10, STREAM_SEEK_END, 1, 0},
      {-1, STREAM_SEEK_BEGIN, 0, 0}, {4, STREAM_SEEK_CURRENT, 1, 4},  {-5, STREAM_SEEK_CURRENT, 0, 4},
      {7, 3, 0, 4},                  {INT64_MIN, STREAM_SEEK_END, 0, 4}, {INT64_MAX, STREAM_SEEK_CURRENT, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s->Seek(c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
    EXPECT_EQ(s->GetPosition(), c.position) << c.offset << " from " << c.origin;
  }
  EXPECT_EQ(s->ReadByte(), data[4]);
  EXPECT_EQ(s->WriteByte(0xAB), 1);
  ASSERT_EQ(s->Seek(5, STREAM_SEEK_BEGIN), 1);
  EXPECT_EQ(s->ReadByte(), 0xAB);
}

TEST(BlocksStream, GrowingBySetLengthReadsAsZeros) {
  EngineStack stack;
  // Leave blocks with old bytes on the free chain.
  auto old = NewStream(stack);
  auto junk = Pattern(3 * C, 200);
  ASSERT_EQ(old->Write(junk.data(), static_cast<DWORD>(junk.size())), junk.size());
  ASSERT_EQ(old->SetLength(100), 1);

  ASSERT_EQ(old->SetLength(2 * C + 5), 1);
  auto bytes = ReadAll(old.Get());
  ASSERT_EQ(bytes.size(), 2 * C + 5);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 100, junk.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + 100, bytes.end(), [](BYTE b) { return b == 0; }));
}

TEST(BlocksStream, AFailedGrowthLeavesTheStreamUsable) {
  EngineStack stack;
  auto s = NewStream(stack);
  auto data = Pattern(100);
  ASSERT_EQ(s->Write(data.data(), 100), 100u);
  // Room for one more block only: a growth by three blocks fails part-way.
  stack.file->SetCap(stack.file->GetLength() + 4096);
  auto big = Pattern(3 * C, 7);
  EXPECT_EQ(s->Write(big.data(), static_cast<DWORD>(big.size())), 0u);
  EXPECT_EQ(s->SetLength(4 * C), 0);
  EXPECT_EQ(s->GetLength(), 100u);
  EXPECT_EQ(ReadAll(s.Get()), data);

  stack.file->SetCap(~uint64_t{0});
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END), 1);
  ASSERT_EQ(s->Write(big.data(), static_cast<DWORD>(big.size())), big.size());
  data.insert(data.end(), big.begin(), big.end());
  EXPECT_EQ(ReadAll(s.Get()), data);
}

TEST(BlocksStream, EveryObjectSeesTheCurrentLength) {
  EngineStack stack;
  DWORD number = 0;
  auto writer = NewStream(stack, &number);
  auto reader = Open(stack, number);
  auto data = Pattern(6000);
  ASSERT_EQ(writer->Write(data.data(), 6000), 6000u);
  EXPECT_EQ(reader->GetLength(), 6000u);
  EXPECT_EQ(ReadAll(reader.Get()), data);
  // A shrink by another object pulls this object's position back to the end.
  ASSERT_EQ(writer->SetLength(10), 1);
  EXPECT_EQ(reader->GetPosition(), 10u);
  EXPECT_EQ(reader->ReadByte(), -1);
}

// Inside a scope a growth's length is held back, seen by every object on the stream, and
// written once when the scope ends; any other change of the length writes through.
TEST(BlocksStream, AHeldBackGrowthIsSeenByEveryObjectAndWrittenAtTheEnd) {
  EngineStack stack;
  DWORD number = 0;
  auto writer = NewStream(stack, &number);
  auto other = Open(stack, number);
  auto all = Pattern(5000);
  const auto more = Pattern(3000, 9);
  {
    COperationScope operation;
    ASSERT_EQ(writer->Write(all.data(), 5000), 5000u);
    EXPECT_EQ(HeadLength(stack, writer.Get()), 0u);
    EXPECT_EQ(other->GetLength(), 5000u);
    ASSERT_EQ(other->Seek(0, STREAM_SEEK_END), 1);
    ASSERT_EQ(other->Write(more.data(), 3000), 3000u);
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(writer->GetLength(), 8000u);
    EXPECT_EQ(ReadAll(writer.Get()), all);
    EXPECT_EQ(HeadLength(stack, writer.Get()), 0u);
  }
  EXPECT_EQ(HeadLength(stack, writer.Get()), 8000u);
  EXPECT_EQ(ReadAll(Open(stack, number).Get()), all);
  {
    COperationScope operation;
    ASSERT_EQ(writer->Seek(0, STREAM_SEEK_END), 1);
    ASSERT_EQ(writer->Write(more.data(), 3000), 3000u);
    ASSERT_EQ(other->SetLength(100), 1);
    EXPECT_EQ(HeadLength(stack, writer.Get()), 100u);
    EXPECT_EQ(writer->GetLength(), 100u);
  }
  EXPECT_EQ(HeadLength(stack, writer.Get()), 100u);
  EXPECT_EQ(ReadAll(writer.Get()), std::vector<BYTE>(all.begin(), all.begin() + 100));
}

// A long stream that grows takes blocks past its new end in the same run; the growths
// after it use them without asking the storage, and emptying the stream frees them too.
TEST(BlocksStream, ALongStreamTakesBlocksAheadThatItsNextGrowthsUse) {
  EngineStack stack;
  auto s = NewStream(stack);
  const DWORD head = static_cast<CBlocksStream*>(s.Get())->GetHeadBlock();
  auto data = Pattern(68 * C, 5);
  ASSERT_EQ(s->Write(data.data(), 64 * C), 64 * C);
  EXPECT_EQ(IndexBlocks(stack.blocks.Get(), head).size(), 64u);
  // One byte more: a run of a sixteenth of 64 blocks, three of them past the new end.
  ASSERT_EQ(s->Write(data.data() + 64 * C, 1), 1u);
  EXPECT_EQ(IndexBlocks(stack.blocks.Get(), head).size(), 68u);
  EXPECT_EQ(s->GetLength(), 64 * C + 1);
  const DWORD allocated = stack.blocks->GetBlockCount();
  ASSERT_EQ(s->Write(data.data() + 64 * C + 1, 4 * C - 1), 4 * C - 1);
  EXPECT_EQ(stack.blocks->GetBlockCount(), allocated);
  EXPECT_EQ(IndexBlocks(stack.blocks.Get(), head).size(), 68u);
  EXPECT_EQ(ReadAll(s.Get()), data);

  // Cut to ten blocks, then grown across the blocks still waiting past the old end.
  ASSERT_EQ(s->SetLength(10 * C), 1);
  EXPECT_EQ(IndexBlocks(stack.blocks.Get(), head).size(), 10u);
  auto longer = Pattern(70 * C, 11);
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(s->Write(longer.data(), 70 * C), 70 * C);
  EXPECT_EQ(ReadAll(s.Get()), longer);
  EXPECT_GE(IndexBlocks(stack.blocks.Get(), head).size(), 70u);

  ASSERT_EQ(s->SetLength(0), 1);
  EXPECT_TRUE(IndexBlocks(stack.blocks.Get(), head).empty());
  // All of them went back: the same length again takes no new block from the file.
  const DWORD emptied = stack.blocks->GetBlockCount();
  ASSERT_EQ(s->Write(longer.data(), 70 * C), 70 * C);
  EXPECT_EQ(stack.blocks->GetBlockCount(), emptied);
  EXPECT_EQ(ReadAll(s.Get()), longer);
}

TEST(BlocksStream, RefusesALengthLargerThanTheFile) {
  EngineStack stack;
  auto s = NewStream(stack);
  const DWORD head = static_cast<CBlocksStream*>(s.Get())->GetHeadBlock();
  BYTE huge[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};
  ASSERT_EQ(stack.blocks->WriteBlock(head, 0, huge, 8), 8u);
  BYTE b = 0;
  EXPECT_EQ(s->Read(&b, 1), 0u);
  EXPECT_EQ(s->SetLength(0), 0);
  auto reopened = ComPtr<CBlocksStream>::Attach(new CBlocksStream);
  EXPECT_EQ(reopened->InitData(head, 0, stack.blocks.Get()), E_FAIL);
}

TEST(StreamStorage, NumbersStreamsAndDeletesThem) {
  EngineStack stack;
  DWORD first = 99, second = 99;
  ASSERT_EQ(stack.streams->CreateStream(0, nullptr, &first), S_OK);
  ComPtr<IBasicStream> s;
  ASSERT_EQ(stack.streams->CreateStream(0, s.Put(), &second), S_OK);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  auto data = Pattern(9000);
  ASSERT_EQ(s->Write(data.data(), 9000), 9000u);
  const DWORD blocksBefore = stack.blocks->GetBlockCount();

  ASSERT_EQ(stack.streams->DeleteStream(1), S_OK);
  EXPECT_EQ(stack.streams->OpenStream(1, 0, s.Put()), E_FAIL);
  EXPECT_EQ(stack.streams->DeleteStream(1), E_FAIL);
  // Numbers are not handed out again; the freed blocks are (the file grew only by the
  // free-chain block that recorded them).
  DWORD third = 0;
  ASSERT_EQ(stack.streams->CreateStream(0, s.Put(), &third), S_OK);
  EXPECT_EQ(third, 2u);
  ASSERT_EQ(s->Write(data.data(), 9000), 9000u);
  EXPECT_EQ(stack.blocks->GetBlockCount(), blocksBefore + 1);

  EXPECT_EQ(stack.streams->CreateStream(0, s.Put(), nullptr), E_INVALIDARG);
  EXPECT_EQ(stack.streams->OpenStream(0, BLOCKS_STREAM_REFUSED, s.Put()), E_INVALIDARG);
  EXPECT_EQ(stack.streams->OpenStream(0, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(stack.streams->Flush(), S_OK);
  EXPECT_EQ(stack.streams->Reload(), S_OK);
  auto empty = ComPtr<CStreamStorage>::Attach(new CStreamStorage);
  EXPECT_EQ(empty->CreateStream(0, nullptr, &third), E_UNEXPECTED);
  EXPECT_EQ(empty->Reload(), E_FAIL);
}
