/*
 * Tests CStreamBuffer, an in-memory stream with its own length, position and counted capacity over
 * a block that grows on demand. Writes past the capacity grow it as the numbers below show: a need
 * under 8192 bytes gets 8192 added, while a need of 8192 or more is doubled (10 gives 8202, 8192
 * gives 16384, 18192 gives 36384). Reads, seeks and GetBuffer are bounded by the data length
 * rather than the capacity, and SetLength can shrink both. InitData resets length and position;
 * before it is called, reads and writes do nothing.
 */
#include "common/streams/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using platform::ComPtr;

namespace {

// InitData sets the counted capacity; with 0, the first write allocates the block.
ComPtr<CStreamBuffer> MakeStream(DWORD capacity = 0) {
  auto s = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(s->InitData(capacity), S_OK);
  return s;
}

// Growth tests give each write a seed of its own, so that a block that was not copied
// cannot pass by holding bytes another test or write left in reused heap memory.
std::vector<BYTE> Pattern(size_t n, BYTE seed = 1) {
  std::vector<BYTE> v(n);
  // Fills n bytes counting up from seed and wrapping past 255: Pattern(4, 254) gives 254, 255, 0,
  // 1.
  std::iota(v.begin(), v.end(), seed);
  return v;
}

}  // namespace

TEST(StreamBuffer, NewStreamIsInertUntilInitData) {
  auto s = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  // Without InitData nothing is written or read, and length, position and capacity all stay 0.
  BYTE b[4] = {1, 2, 3, 4};
  EXPECT_EQ(s->Write(b, 4), 0u);
  EXPECT_EQ(s->WriteByte(7), 0);
  EXPECT_EQ(s->Read(b, 4), 0u);
  EXPECT_EQ(s->ReadByte(), -1);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->GetPosition(), 0u);
  EXPECT_EQ(s->GetCapacity(), 0u);
}

TEST(StreamBuffer, QueryInterfaceAndReferenceCount) {
  auto s = MakeStream();
  IBasicStream* p = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IBasicStream, reinterpret_cast<void**>(&p)), S_OK);
  EXPECT_EQ(p, static_cast<IBasicStream*>(s.Get()));
  // The 1 returned here is the reference `s` still holds.
  EXPECT_EQ(p->Release(), 1u);
  // A null out pointer is refused.
  EXPECT_EQ(s->QueryInterface(IID_IBasicStream, nullptr), E_INVALIDARG);
}

TEST(StreamBuffer, SmallFirstWriteAllocatesItsSizePlus8K) {
  auto s = MakeStream(0);
  auto data = Pattern(10);
  EXPECT_EQ(s->Write(data.data(), 10), 10u);
  // 10 + 8192.
  EXPECT_EQ(s->GetCapacity(), 8202u);
  EXPECT_EQ(s->GetLength(), 10u);
  EXPECT_EQ(s->GetPosition(), 10u);
}

TEST(StreamBuffer, LargeWriteDoubles) {
  auto s = MakeStream(0);
  auto data = Pattern(8192, 17);
  EXPECT_EQ(s->Write(data.data(), 8192), 8192u);
  // A first need of 8192 is doubled to 16384.
  EXPECT_EQ(s->GetCapacity(), 16384u);
  // Writing past the capacity again doubles the need.
  auto more = Pattern(10000, 101);
  EXPECT_EQ(s->Write(more.data(), 10000), 10000u);
  // 8192 + 10000 = 18192 exceeds 16384, so the capacity becomes twice 18192; both writes must
  // survive the move to the new block.
  EXPECT_EQ(s->GetCapacity(), 2u * 18192u);
  EXPECT_EQ(s->GetLength(), 18192u);
  EXPECT_EQ(std::memcmp(s->GetBuffer(0, 8192), data.data(), 8192), 0);
  EXPECT_EQ(std::memcmp(s->GetBuffer(8192, 10000), more.data(), 10000), 0);
}

TEST(StreamBuffer, WriteWithinCapacityDoesNotReallocate) {
  auto s = MakeStream(4096);
  EXPECT_EQ(s->GetCapacity(), 4096u);
  // GetBuffer(0, 0) is allowed on empty data and gives the start of the block.
  BYTE* block = s->GetBuffer(0, 0);
  auto data = Pattern(4096);
  EXPECT_EQ(s->Write(data.data(), 4096), 4096u);
  EXPECT_EQ(s->GetCapacity(), 4096u);
  // Filling exactly to the capacity keeps the same block.
  EXPECT_EQ(s->GetBuffer(0, 4096), block);
}

TEST(StreamBuffer, InitDataKeepsALargeEnoughBlockButCountsOnlyTheNewCapacity) {
  auto s = MakeStream(4096);
  auto data = Pattern(100);
  s->Write(data.data(), 100);
  BYTE* block = s->GetBuffer(0, 1);
  // 100 fits in the old 4096-byte block, so the block is kept but only 100 is counted as capacity.
  ASSERT_EQ(s->InitData(100), S_OK);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->GetPosition(), 0u);
  EXPECT_EQ(s->GetCapacity(), 100u);
  EXPECT_EQ(s->Write(data.data(), 100), 100u);
  EXPECT_EQ(s->GetBuffer(0, 1), block);
  // More than the counted capacity grows by the rule, even though the old block was larger.
  EXPECT_EQ(s->WriteByte(1), 1);
  // A need of 101 is under 8192, so 8192 is added to it.
  EXPECT_EQ(s->GetCapacity(), 101u + 8192u);
}

TEST(StreamBuffer, InitDataWithALargerCapacityReplacesTheBlock) {
  auto s = MakeStream(16);
  ASSERT_EQ(s->InitData(4096), S_OK);
  EXPECT_EQ(s->GetCapacity(), 4096u);
  EXPECT_EQ(s->GetLength(), 0u);
}

TEST(StreamBuffer, SeekFromStartThenReadReturnsTheBytesWritten) {
  auto s = MakeStream();
  auto data = Pattern(50);
  ASSERT_EQ(s->Write(data.data(), 50), 50u);
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_BEGIN), 1);
  std::vector<BYTE> back(50);
  EXPECT_EQ(s->Read(back.data(), 50), 50u);
  EXPECT_EQ(back, data);
}

TEST(StreamBuffer, SeekStaysWithinTheData) {
  auto s = MakeStream();
  auto data = Pattern(20);
  s->Write(data.data(), 20);
  EXPECT_EQ(s->Seek(20, STREAM_SEEK_BEGIN), 1);
  EXPECT_EQ(s->GetPosition(), 20u);
  // Offset 20 equals the length and is allowed; 21 is past the end.
  EXPECT_EQ(s->Seek(21, STREAM_SEEK_BEGIN), 0);
  EXPECT_EQ(s->GetPosition(), 20u);
  EXPECT_EQ(s->Seek(-5, STREAM_SEEK_END), 1);
  EXPECT_EQ(s->GetPosition(), 15u);
  EXPECT_EQ(s->Seek(1, STREAM_SEEK_END), 0);
  EXPECT_EQ(s->Seek(-3, STREAM_SEEK_CURRENT), 1);
  EXPECT_EQ(s->GetPosition(), 12u);
  EXPECT_EQ(s->Seek(-13, STREAM_SEEK_CURRENT), 0);
  EXPECT_EQ(s->Seek(-1, STREAM_SEEK_BEGIN), 0);
  // Origin 3 is invalid; every failed seek leaves the position at 12.
  EXPECT_EQ(s->Seek(0, 3), 0);
  EXPECT_EQ(s->GetPosition(), 12u);
  // Extreme offsets fail without wrapping around.
  EXPECT_EQ(s->Seek(INT64_MAX, STREAM_SEEK_END), 0);
  EXPECT_EQ(s->Seek(INT64_MIN, STREAM_SEEK_CURRENT), 0);
  EXPECT_EQ(s->GetPosition(), 12u);
}

TEST(StreamBuffer, ReadStopsAtTheEnd) {
  auto s = MakeStream();
  auto data = Pattern(100);
  s->Write(data.data(), 100);
  ASSERT_EQ(s->Seek(70, STREAM_SEEK_BEGIN), 1);
  std::vector<BYTE> back(100);
  // From 70, only the 30 bytes before the end are read.
  EXPECT_EQ(s->Read(back.data(), 100), 30u);
  EXPECT_EQ(s->GetPosition(), 100u);
  EXPECT_EQ(std::memcmp(back.data(), data.data() + 70, 30), 0);
  EXPECT_EQ(s->Read(back.data(), 100), 0u);
}

TEST(StreamBuffer, ReadByteAndWriteByte) {
  auto s = MakeStream();
  EXPECT_EQ(s->WriteByte(0xFF), 1);
  EXPECT_EQ(s->WriteByte(0x00), 1);
  // ReadByte returns -1 at the end and 0 to 255 otherwise, so a 0xFF byte reads as 255, not -1.
  EXPECT_EQ(s->ReadByte(), -1);
  s->Seek(0, STREAM_SEEK_BEGIN);
  EXPECT_EQ(s->ReadByte(), 255);
  EXPECT_EQ(s->ReadByte(), 0);
  EXPECT_EQ(s->ReadByte(), -1);
}

TEST(StreamBuffer, OverwriteInsideTheDataKeepsTheLength) {
  auto s = MakeStream();
  auto data = Pattern(10);
  s->Write(data.data(), 10);
  s->Seek(2, STREAM_SEEK_BEGIN);
  BYTE x[3] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(s->Write(x, 3), 3u);
  EXPECT_EQ(s->GetLength(), 10u);
  EXPECT_EQ(s->GetPosition(), 5u);
  // Bytes 2 to 4 are replaced, so byte 4 holds the last byte written, 0xCC.
  EXPECT_EQ(s->GetBuffer(0, 10)[4], 0xCC);
}

TEST(StreamBuffer, GetBufferCoversOnlyTheData) {
  auto s = MakeStream();
  auto data = Pattern(10);
  s->Write(data.data(), 10);
  BYTE* p = s->GetBuffer(0, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, data.data(), 10), 0);
  // Offset 1 plus 10 bytes passes the length of 10.
  EXPECT_EQ(s->GetBuffer(1, 10), nullptr);
  EXPECT_EQ(s->GetBuffer(3, 7), p + 3);
  // 0xFFFFFFFF + 2 would wrap to 1 in 32 bits, and the request is still refused.
  EXPECT_EQ(s->GetBuffer(0xFFFFFFFFu, 2), nullptr);
}

TEST(StreamBuffer, SetLengthShorterCutsThePosition) {
  auto s = MakeStream();
  auto data = Pattern(10);
  s->Write(data.data(), 10);
  s->Seek(8, STREAM_SEEK_BEGIN);
  EXPECT_EQ(s->SetLength(5), 1);
  EXPECT_EQ(s->GetLength(), 5u);
  // Position 8 lies past the new length of 5, so it moves to 5, and the block is cut to 5 as well.
  EXPECT_EQ(s->GetPosition(), 5u);
  EXPECT_EQ(s->GetCapacity(), 5u);
  EXPECT_EQ(std::memcmp(s->GetBuffer(0, 5), data.data(), 5), 0);
}

TEST(StreamBuffer, SetLengthLongerGrowsAndKeepsThePosition) {
  auto s = MakeStream();
  auto data = Pattern(10, 53);
  s->Write(data.data(), 10);
  s->Seek(4, STREAM_SEEK_BEGIN);
  EXPECT_EQ(s->SetLength(20000), 1);
  EXPECT_EQ(s->GetLength(), 20000u);
  // A need of 20000 is doubled to 40000, and the position does not move.
  EXPECT_EQ(s->GetCapacity(), 40000u);
  EXPECT_EQ(s->GetPosition(), 4u);
  EXPECT_EQ(std::memcmp(s->GetBuffer(0, 10), data.data(), 10), 0);
  // Lengths of 0xFFFFFFFF and above are refused, and the length stays 20000.
  EXPECT_EQ(s->SetLength(0xFFFFFFFFull), 0);
  EXPECT_EQ(s->SetLength(0x100000000ull), 0);
  EXPECT_EQ(s->GetLength(), 20000u);
}

TEST(StreamBuffer, FlushAlwaysSucceeds) {
  auto s = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  // Flush succeeds even on a stream that was never given data.
  EXPECT_EQ(s->Flush(), 1);
}

// A write whose source is the stream's own data, while the stream has to grow for it.
TEST(StreamBuffer, WriteFromItsOwnBufferWhileGrowing) {
  auto s = MakeStream(16);
  auto data = Pattern(16, 211);
  ASSERT_EQ(s->Write(data.data(), 16), 16u);
  ASSERT_EQ(s->GetCapacity(), 16u);
  BYTE* own = s->GetBuffer(0, 16);
  // The source points into the 16-byte block that is replaced while growing to 32, yet the copy
  // must still give the original 16 bytes.
  ASSERT_EQ(s->Write(own, 16), 16u);
  EXPECT_GT(s->GetCapacity(), 16u);
  ASSERT_EQ(s->GetLength(), 32u);
  EXPECT_EQ(std::memcmp(s->GetBuffer(0, 16), data.data(), 16), 0);
  EXPECT_EQ(std::memcmp(s->GetBuffer(16, 16), data.data(), 16), 0);
}

TEST(StreamBuffer, WriteFromItsOwnBufferOverlapping) {
  auto s = MakeStream();
  auto data = Pattern(10);
  s->Write(data.data(), 10);
  s->Seek(2, STREAM_SEEK_BEGIN);
  ASSERT_EQ(s->Write(s->GetBuffer(0, 8), 8), 8u);
  // The write acts as if the source were copied first: a forward byte-by-byte copy would instead
  // repeat 1, 2 all the way along.
  const BYTE want[10] = {1, 2, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(s->GetBuffer(0, 10), want, 10), 0);
}

// Position plus count is computed in 64 bits: a write that would pass 4 GB fails cleanly.
TEST(StreamBuffer, HugeWriteFailsInsteadOfWrapping) {
  auto s = MakeStream();
  auto data = Pattern(10);
  s->Write(data.data(), 10);
  // 10 + 0xFFFFFFFF would wrap to 9 in 32 bits; the write fails instead.
  EXPECT_EQ(s->Write(data.data(), 0xFFFFFFFFu), 0u);
  EXPECT_EQ(s->Write(data.data(), 0xFFFFFFF5u), 0u);  // need exactly 0xFFFFFFFF
  EXPECT_EQ(s->GetLength(), 10u);
  EXPECT_EQ(s->GetPosition(), 10u);
  // Failed writes leave length, position, capacity and bytes as they were.
  EXPECT_EQ(s->GetCapacity(), 8202u);
  EXPECT_EQ(std::memcmp(s->GetBuffer(0, 10), data.data(), 10), 0);
}

TEST(StreamBuffer, ReuseAfterInitData) {
  auto s = MakeStream(4096);
  auto data = Pattern(5000);
  s->Write(data.data(), 5000);
  // The 5000 bytes are dropped: length and position return to 0.
  ASSERT_EQ(s->InitData(4096), S_OK);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->ReadByte(), -1);
  EXPECT_EQ(s->Write(data.data(), 3), 3u);
  s->Seek(0, STREAM_SEEK_BEGIN);
  // Pattern starts at seed 1, so the first byte read back is 1.
  EXPECT_EQ(s->ReadByte(), 1);
}
