#include "storage/engine/streams/dynamic_data_keystore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "storage/engine/base/coding.h"
#include "tests/storage/engine/streams/file_stack_test_support.h"

using file_stack_test::EngineStack;
using file_stack_test::Pattern;
using platform::ComPtr;

namespace {

// A data store in stream 0 of a fresh engine stack (data stream 1, index stream 2).
struct StoreFixture {
  EngineStack stack;
  ComPtr<IBasicStream> headerStream;
  ComPtr<IKeyStore> store;

  StoreFixture() {
    DWORD number = 0;
    EXPECT_EQ(stack.streams->CreateStream(0, headerStream.Put(), &number), S_OK);
    DWORD offset = 99;
    EXPECT_EQ(CDynamicDataKeystore::CreateStore(headerStream.Get(), stack.streams.Get(), &offset, store.Put()), S_OK);
    EXPECT_EQ(offset, 0u);
  }

  // A second store object on the same streams, as another process would open it.
  ComPtr<IKeyStore> OpenAgain() {
    ComPtr<IBasicStream> stream;
    EXPECT_EQ(stack.streams->OpenStream(0, BLOCKS_STREAM_SHARED_LENGTH, stream.Put()), S_OK);
    auto other = ComPtr<CDynamicDataKeystore>::Attach(new CDynamicDataKeystore);
    EXPECT_EQ(other->InitData(stream.Get(), 0, stack.streams.Get()), S_OK);
    return ComPtr<IKeyStore>(other.Get());
  }

  uint64_t DataLength() {
    ComPtr<IBasicStream> data;
    EXPECT_EQ(stack.streams->OpenStream(1, BLOCKS_STREAM_SHARED_LENGTH, data.Put()), S_OK);
    return data->GetLength();
  }

  // The record header {capacity, length} at an offset of the data stream.
  std::pair<DWORD, DWORD> RecordAt(DWORD offset) {
    ComPtr<IBasicStream> data;
    EXPECT_EQ(stack.streams->OpenStream(1, BLOCKS_STREAM_SHARED_LENGTH, data.Put()), S_OK);
    BYTE raw[4] = {};
    EXPECT_EQ(data->Seek(offset, STREAM_SEEK_BEGIN), 1);
    EXPECT_EQ(data->Read(raw, 4), 4u);
    return {coding::GetU16(raw), coding::GetU16(raw + 2)};
  }
};

LONG Put(IKeyStore* store, DWORD key, const std::vector<BYTE>& data) {
  CUINTKey k(key);
  return store->Insert(&k, data.data(), static_cast<DWORD>(data.size()));
}

LONG Drop(IKeyStore* store, DWORD key) {
  CUINTKey k(key);
  return store->Remove(&k);
}

// The stored bytes of a key, read into a buffer of the store's value size.
std::optional<std::vector<BYTE>> Get(IKeyStore* store, DWORD key) {
  CUINTKey k(key);
  std::vector<BYTE> buffer(256);
  BYTE* p = buffer.data();
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!store->LookUp(&k, 0, &p, &size, nullptr)) return std::nullopt;
  EXPECT_EQ(p, buffer.data());
  return std::vector<BYTE>(buffer.begin(), buffer.begin() + size);
}

}  // namespace

TEST(DynamicDataKeystore, NewStoreLayout) {
  StoreFixture f;
  std::vector<BYTE> header(60);
  ASSERT_EQ(f.headerStream->Seek(0, STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(f.headerStream->Read(header.data(), 60), 60u);
  const DWORD expected[15] = {0, 1, 2, 256, 5, 16, 0, 32, 0, 64, 0, 128, 0, 256, 0};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(coding::GetU32(&header[4 * i]), expected[i]) << "word " << i;
  EXPECT_EQ(f.store->GetValueSize(), 256);
  EXPECT_EQ(f.store->GetKeySize(), -1);
  EXPECT_EQ(f.store->GetCount(), 0u);
}

TEST(DynamicDataKeystore, RecordsTakeTheirSizeClass) {
  StoreFixture f;
  struct Case {
    DWORD length;
    DWORD capacity;
  };
  const Case cases[] = {{0, 16}, {12, 16}, {13, 32}, {28, 32}, {60, 64}, {124, 128}, {252, 256}, {253, 257}, {256, 260}};
  DWORD offset = 0;
  DWORD key = 1;
  for (const Case& c : cases) {
    auto data = Pattern(c.length, static_cast<BYTE>(key));
    ASSERT_EQ(Put(f.store.Get(), key, data), 1) << c.length;
    EXPECT_EQ(f.RecordAt(offset), std::make_pair(c.capacity, c.length)) << c.length;
    EXPECT_EQ(Get(f.store.Get(), key), data);
    offset += c.capacity;
    ++key;
  }
  EXPECT_EQ(f.DataLength(), offset);
  EXPECT_EQ(f.store->GetCount(), key - 1);
}

TEST(DynamicDataKeystore, FreedRecordsAreReusedPerClass) {
  StoreFixture f;
  ASSERT_EQ(Put(f.store.Get(), 1, Pattern(12)), 1);   // offset 0, class 16
  ASSERT_EQ(Put(f.store.Get(), 2, Pattern(20)), 1);   // offset 16, class 32
  ASSERT_EQ(Put(f.store.Get(), 3, Pattern(256)), 1);  // offset 48, no class
  ASSERT_EQ(Drop(f.store.Get(), 1), 1);
  ASSERT_EQ(Drop(f.store.Get(), 2), 1);
  ASSERT_EQ(Drop(f.store.Get(), 3), 1);
  const uint64_t length = f.DataLength();
  EXPECT_EQ(length, 16u + 32u + 260u);

  // A 32-byte record goes to the 32 class's freed slot, a 12-byte one to the 16 class's.
  auto mid = Pattern(25, 9);
  ASSERT_EQ(Put(f.store.Get(), 4, mid), 1);
  EXPECT_EQ(f.RecordAt(16), std::make_pair(32u, 25u));
  auto small = Pattern(12, 5);
  ASSERT_EQ(Put(f.store.Get(), 5, small), 1);
  EXPECT_EQ(f.RecordAt(0), std::make_pair(16u, 12u));
  EXPECT_EQ(f.DataLength(), length);
  // A record of no class is not recycled, and the class lists are now empty.
  ASSERT_EQ(Put(f.store.Get(), 6, Pattern(256)), 1);
  ASSERT_EQ(Put(f.store.Get(), 7, Pattern(12)), 1);
  EXPECT_EQ(f.DataLength(), length + 260 + 16);
  EXPECT_EQ(Get(f.store.Get(), 4), mid);
  EXPECT_EQ(Get(f.store.Get(), 5), small);
  EXPECT_FALSE(Get(f.store.Get(), 1));
}

TEST(DynamicDataKeystore, RefusesBadInserts) {
  StoreFixture f;
  ASSERT_EQ(Put(f.store.Get(), 1, Pattern(4)), 1);
  EXPECT_EQ(Put(f.store.Get(), 1, Pattern(4)), 0);    // present
  EXPECT_EQ(Put(f.store.Get(), 0, Pattern(4)), 0);    // key 0
  EXPECT_EQ(Put(f.store.Get(), 2, Pattern(257)), 0);  // too large
  EXPECT_EQ(Drop(f.store.Get(), 0), 0);
  EXPECT_EQ(Drop(f.store.Get(), 9), 0);
  EXPECT_EQ(f.store->GetCount(), 1u);
}

TEST(DynamicDataKeystore, LookUpAllocatesWhenTheBufferIsTooSmall) {
  StoreFixture f;
  auto data = Pattern(40);
  ASSERT_EQ(Put(f.store.Get(), 7, data), 1);
  CUINTKey key(7);
  BYTE small[8];
  BYTE* p = small;
  DWORD size = sizeof(small);
  ASSERT_EQ(f.store->LookUp(&key, 0, &p, &size, nullptr), 1);
  ASSERT_NE(p, small);
  std::unique_ptr<BYTE[]> owned(p);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(std::vector<BYTE>(p, p + 40), data);

  BYTE* none = nullptr;
  size = 0;
  ASSERT_EQ(f.store->LookUp(&key, 0, &none, &size, nullptr), 1);
  std::unique_ptr<BYTE[]> owned2(none);
  EXPECT_EQ(std::vector<BYTE>(none, none + 40), data);
  // Without a buffer pointer only the size is answered; without a size nothing.
  size = 0;
  EXPECT_EQ(f.store->LookUp(&key, 0, nullptr, &size, nullptr), 1);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(f.store->LookUp(&key, 0, &p, nullptr, nullptr), 0);
}

TEST(DynamicDataKeystore, TwoObjectsOnOneStoreNeverShareARecord) {
  StoreFixture f;
  auto other = f.OpenAgain();
  // The free list of the 16 class is made by the first object after the second opened.
  ASSERT_EQ(Put(f.store.Get(), 1, Pattern(12, 1)), 1);
  ASSERT_EQ(Put(f.store.Get(), 2, Pattern(12, 2)), 1);
  ASSERT_EQ(Drop(f.store.Get(), 1), 1);
  ASSERT_EQ(Drop(f.store.Get(), 2), 1);
  // Each object takes one freed record; a third insert appends.
  auto a = Pattern(12, 10), b = Pattern(12, 20), c = Pattern(12, 30);
  ASSERT_EQ(Put(other.Get(), 3, a), 1);
  ASSERT_EQ(Put(f.store.Get(), 4, b), 1);
  ASSERT_EQ(Put(other.Get(), 5, c), 1);
  EXPECT_EQ(f.DataLength(), 48u);
  for (auto* store : {f.store.Get(), other.Get()}) {
    EXPECT_EQ(Get(store, 3), a);
    EXPECT_EQ(Get(store, 4), b);
    EXPECT_EQ(Get(store, 5), c);
  }
  // A record freed by one object is taken once, by whichever inserts next.
  ASSERT_EQ(Drop(other.Get(), 3), 1);
  ASSERT_EQ(Put(f.store.Get(), 6, a), 1);
  ASSERT_EQ(Put(other.Get(), 7, b), 1);
  EXPECT_EQ(f.DataLength(), 64u);
  EXPECT_EQ(Get(other.Get(), 6), a);
  EXPECT_EQ(Get(f.store.Get(), 7), b);
}

TEST(DynamicDataKeystore, RefusesAHeaderOutsideItsBounds) {
  struct Case {
    DWORD word;
    DWORD value;
  };
  const Case cases[] = {{4, 0}, {4, 1000}, {3, 300}, {3, 0xFFFFFF}};  // class count, largest size
  for (const Case& c : cases) {
    StoreFixture f;
    BYTE raw[4];
    coding::PutU32(raw, c.value);
    ASSERT_EQ(f.headerStream->Seek(4 * c.word, STREAM_SEEK_BEGIN), 1);
    ASSERT_EQ(f.headerStream->Write(raw, 4), 4u);
    auto store = ComPtr<CDynamicDataKeystore>::Attach(new CDynamicDataKeystore);
    EXPECT_EQ(store->InitData(f.headerStream.Get(), 0, f.stack.streams.Get()), E_FAIL) << c.word << "=" << c.value;
    // An open store refuses to change anything under such a header.
    EXPECT_EQ(Put(f.store.Get(), 1, Pattern(4)), 0);
  }
}

// The bytes behind a freed and reused record: the class table entry names the class's
// free-list stream, which holds the freed offsets as u32 words; a record written into a
// freed slot is padded with zeros up to its capacity over the old bytes.
TEST(DynamicDataKeystore, FreeListsAndRecordsByteForByte) {
  StoreFixture f;
  auto bytesOf = [&](DWORD number) {
    ComPtr<IBasicStream> s;
    EXPECT_EQ(f.stack.streams->OpenStream(number, BLOCKS_STREAM_SHARED_LENGTH, s.Put()), S_OK);
    return s ? file_stack_test::ReadAll(s.Get()) : std::vector<BYTE>{};
  };
  auto word = [](DWORD v) {
    std::vector<BYTE> raw(4);
    coding::PutU32(raw.data(), v);
    return raw;
  };
  const std::vector<BYTE> old(12, 0xEE);
  ASSERT_EQ(Put(f.store.Get(), 1, old), 1);              // offset 0, class 16
  ASSERT_EQ(Put(f.store.Get(), 2, Pattern(20)), 1);      // offset 16, class 32
  ASSERT_EQ(Drop(f.store.Get(), 1), 1);
  ASSERT_EQ(Drop(f.store.Get(), 2), 1);

  // Streams 0-2 are the store's; the free lists were made on first need as 3 and 4.
  const std::vector<BYTE> header = bytesOf(0);
  ASSERT_EQ(header.size(), 60u);
  const DWORD classes[10] = {16, 3, 32, 4, 64, 0, 128, 0, 256, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(coding::GetU32(&header[20 + 4 * i]), classes[i]) << i;
  EXPECT_EQ(bytesOf(3), word(0));
  EXPECT_EQ(bytesOf(4), word(16));

  const std::vector<BYTE> small = {1, 2, 3, 4, 5};
  ASSERT_EQ(Put(f.store.Get(), 3, small), 1);
  EXPECT_EQ(bytesOf(3), std::vector<BYTE>{});
  const std::vector<BYTE> data = bytesOf(1);
  ASSERT_GE(data.size(), 16u);
  const std::vector<BYTE> expected = {16, 0, 5, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + 16), expected);
}
