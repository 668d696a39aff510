/*
 * Builds a new file system on an empty stream with CreateFileSystem, then opens it with
 * CFileSystem and checks the bytes left behind. The header words sit at offset 0, the
 * block-storage header at 20 and the numbered streams 0 to 4 are reached through GetStreamStorage.
 * Creation refuses null or non-empty streams. A creation that runs out of room leaves a file that
 * InitData will not open. Objects sharing one stream see each other's entries, names compare
 * without regard to case, and a database file written to disk is read back.
 */
#include "storage/engine/streams/file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/base/coding.h"
#include "tests/storage/engine/streams/file_stack_test_support.h"
#include "tests/support/temp_root.h"

using file_stack_test::CCappedStream;
using platform::ComPtr;

namespace {

// Gives an empty in-memory stream, which is what CreateFileSystem needs: a stream that already
// holds a byte is refused.
ComPtr<CStreamBuffer> NewMemoryFile() {
  auto file = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(file->InitData(0), S_OK);
  return file;
}

// Seeks to the byte offset and decodes `count` words of 4 bytes with coding::GetU32, so Words(f,
// 20, 5) reads bytes 20 to 39. A Seek that succeeds returns 1, which the expectation relies on.
std::vector<DWORD> Words(IBasicStream* stream, uint64_t offset, size_t count) {
  std::vector<BYTE> raw(count * 4);
  EXPECT_EQ(stream->Seek(static_cast<int64_t>(offset), STREAM_SEEK_BEGIN), 1);
  EXPECT_EQ(stream->Read(raw.data(), static_cast<DWORD>(raw.size())), raw.size());
  std::vector<DWORD> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = coding::GetU32(&raw[4 * i]);
  return out;
}

// Overwrites a single word in place. Its ASSERTs end only this helper, not the calling test, on
// failure.
void PutWord(IBasicStream* stream, uint64_t offset, DWORD value) {
  BYTE raw[4];
  coding::PutU32(raw, value);
  ASSERT_EQ(stream->Seek(static_cast<int64_t>(offset), STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(stream->Write(raw, 4), 4u);
}

}  // namespace

TEST(FileSystem, NewFileLayout) {
  auto file = NewMemoryFile();
  ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
  // The second word, 20, is the offset of the block-storage header read next. The fifth, 3,
  // matches the storage id the opened root reports at the end. A creation that fails leaves both
  // words 0.
  EXPECT_EQ(Words(file.Get(), 0, 5), (std::vector<DWORD>{1, 20, 0, 0, 3}));
  // Block-storage header at 20: blocks from 4096, 4096-byte blocks, nothing freed.
  EXPECT_EQ(Words(file.Get(), 20, 5), (std::vector<DWORD>{4096, 0, 4096, 0, 0}));
  // The word at 40 is the block count, so the file is 4096 header bytes plus one 4096-byte block
  // each: 6 blocks give 4096 + 24576 = 28672 bytes.
  const DWORD blocks = Words(file.Get(), 40, 1)[0];
  EXPECT_GT(blocks, 5u);
  EXPECT_EQ(file->GetLength(), 4096u + uint64_t{blocks} * 4096);

  auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
  ASSERT_EQ(root->InitData(file.Get()), S_OK);
  ComPtr<IStreamStorage> streams;
  ASSERT_EQ(root->GetStreamStorage(streams.Put()), S_OK);
  // Creation leaves exactly streams 0 to 4, so 5 is the first number that fails to open.
  for (DWORD n = 0; n <= 4; ++n) {
    ComPtr<IBasicStream> s;
    EXPECT_EQ(streams->OpenStream(n, BLOCKS_STREAM_SHARED_LENGTH, s.Put()), S_OK) << n;
  }
  ComPtr<IBasicStream> s;
  EXPECT_EQ(streams->OpenStream(5, BLOCKS_STREAM_SHARED_LENGTH, s.Put()), E_FAIL);
  // The data store's header in stream 0, the root storage's in stream 3, its table in 4.
  ASSERT_EQ(streams->OpenStream(0, BLOCKS_STREAM_SHARED_LENGTH, s.Put()), S_OK);
  EXPECT_EQ(Words(s.Get(), 0, 5), (std::vector<DWORD>{0, 1, 2, 256, 5}));
  ASSERT_EQ(streams->OpenStream(3, BLOCKS_STREAM_SHARED_LENGTH, s.Put()), S_OK);
  EXPECT_EQ(Words(s.Get(), 0, 2), (std::vector<DWORD>{3, 4}));
  ASSERT_EQ(streams->OpenStream(4, BLOCKS_STREAM_SHARED_LENGTH, s.Put()), S_OK);
  // 160 bytes: two header words, the second being 19, followed by 19 entries of 8 bytes each.
  EXPECT_EQ(s->GetLength(), 8u + 19 * 8);
  EXPECT_EQ(Words(s.Get(), 0, 2), (std::vector<DWORD>{0, 19}));
  EXPECT_EQ(root->GetStorageId(), 3u);
}

TEST(FileSystem, RefusesMissingOrUsedStreams) {
  // Refused inputs leave the stream unchanged, so the one-byte stream stays one byte long.
  EXPECT_EQ(CreateFileSystem(nullptr), E_INVALIDARG);
  auto used = NewMemoryFile();
  BYTE b = 7;
  ASSERT_EQ(used->Write(&b, 1), 1u);
  EXPECT_EQ(CreateFileSystem(used.Get()), E_INVALIDARG);
  EXPECT_EQ(used->GetLength(), 1u);
  auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
  EXPECT_EQ(root->InitData(nullptr), E_INVALIDARG);
}

TEST(FileSystem, RefusesShortAndUnfinishedFiles) {
  auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
  auto shortFile = NewMemoryFile();
  std::vector<BYTE> zeros(19, 0);
  ASSERT_EQ(shortFile->Write(zeros.data(), 19), 19u);
  // 19 bytes cannot hold the five-word, 20-byte header, so opening fails rather than reading past
  // the end.
  EXPECT_EQ(root->InitData(shortFile.Get()), E_FAIL);

  // A creation that runs out of room stops with the header still {1, 0, 0, 0, 0}.
  for (uint64_t cap : {4096u, 3u * 4096, 6u * 4096}) {
    // Each cap of 1, 3 and 6 blocks stops creation at a different point. Every time, the header
    // keeps its zero words and InitData refuses the file.
    auto file = ComPtr<CCappedStream>::Attach(new CCappedStream);
    file->SetCap(cap);
    EXPECT_NE(CreateFileSystem(file.Get()), S_OK) << cap;
    EXPECT_EQ(Words(file.Get(), 0, 5), (std::vector<DWORD>{1, 0, 0, 0, 0})) << cap;
    EXPECT_EQ(root->InitData(file.Get()), E_FAIL) << cap;
    // After a failed InitData the same root object answers as empty.
    EXPECT_EQ(root->HasEntry(u"x"), 0);
  }
}

TEST(FileSystem, OpensWhateverTheVersionWordSays) {
  auto file = NewMemoryFile();
  ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
  // Only the first word is changed to 7, and InitData still opens the file and allows a storage to
  // be made.
  PutWord(file.Get(), 0, 7);
  auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
  ASSERT_EQ(root->InitData(file.Get()), S_OK);
  EXPECT_EQ(root->CreateStorage(u"Account", 0, nullptr), S_OK);
}

TEST(FileSystem, ReopeningSeesEarlierEntries) {
  auto file = NewMemoryFile();
  ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
  auto first = ComPtr<CFileSystem>::Attach(new CFileSystem);
  ASSERT_EQ(first->InitData(file.Get()), S_OK);
  ASSERT_EQ(first->CreateStorage(u"One", 0, nullptr), S_OK);

  // A second stack on the same stream, and the first object opened again.
  auto second = ComPtr<CFileSystem>::Attach(new CFileSystem);
  ASSERT_EQ(second->InitData(file.Get()), S_OK);
  // Entry names match without regard to case: "One" is found as "one".
  EXPECT_EQ(second->HasEntry(u"one"), 1);
  ASSERT_EQ(second->CreateStorage(u"Two", 0, nullptr), S_OK);
  // The first object sees the second's entry without being opened again, because both read the
  // same stream.
  EXPECT_EQ(first->HasEntry(u"TWO"), 1);
  ASSERT_EQ(first->InitData(file.Get()), S_OK);
  EXPECT_EQ(first->HasEntry(u"two"), 1);
  EXPECT_EQ(first->HasEntry(u"one"), 1);
}

TEST(FileSystem, DatabaseFileOnDisk) {
  testing_support::TempRoot root;
  const std::u16string path = platform::Utf8ToUtf16(root / "VantyxStorage.db");
  {
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    // InitData on a file stream returns 1 on success. The block scope releases every object before
    // the file is opened again.
    ASSERT_EQ(file->InitData(0x17, path.c_str()), 1);
    ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
    auto fs = ComPtr<CFileSystem>::Attach(new CFileSystem);
    ASSERT_EQ(fs->InitData(file.Get()), S_OK);
    ComPtr<IBasicStream> s;
    ASSERT_EQ(fs->CreateNamedStream(u"ServiceStorageManagerSetting.xml", s.Put()), S_OK);
    ASSERT_EQ(s->Write("<xml/>", 6), 6u);
    // Flush is what puts the named stream's bytes into the file before the objects are released.
    ASSERT_EQ(fs->Flush(), S_OK);
  }
  auto file = ComPtr<CFileStream>::Attach(new CFileStream);
  ASSERT_EQ(file->InitData(0x33, path.c_str()), 1);
  // A file written this way is always a whole number of 4096-byte blocks long.
  EXPECT_EQ(file->GetLength() % 4096, 0u);
  auto fs = ComPtr<CFileSystem>::Attach(new CFileSystem);
  ASSERT_EQ(fs->InitData(file.Get()), S_OK);
  ComPtr<IBasicStream> s;
  // The lower-case name opens the stream created with mixed case.
  ASSERT_EQ(fs->OpenNamedStream(u"servicestoragemanagersetting.xml", s.Put()), S_OK);
  char text[6] = {};
  EXPECT_EQ(s->Read(text, 6), 6u);
  EXPECT_EQ(std::string(text, 6), "<xml/>");
}
