/*
 * Tests CFileStream, a stream over a disk file that InitData opens from a set of flags and a
 * UTF-16 path. Each test works in its own TempRoot folder and checks results on disk with Exists
 * and GetFile, usually after dropping the last reference, which closes the file. Flags are given
 * either by name or as raw numbers such as 0x03, 0x07, 0x17 and 0x33, and the tests fix what each
 * combination allows: creating, emptying, reading, writing and sharing with other opens. Failures
 * are checked through return values of 0, -1 or 0xFFFFFFFF and through platform::GetLastError.
 */
#include "common/streams/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;
using testing_support::Exists;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

std::u16string Wide(const std::string& path) { return platform::Utf8ToUtf16(path); }

// Attach adopts the reference the new object starts with, so the ComPtr's release is the last one.
ComPtr<CFileStream> NewStream() { return ComPtr<CFileStream>::Attach(new CFileStream); }

// A stream opened on `path` with `flags`, or null.
ComPtr<CFileStream> OpenStream(DWORD flags, const std::string& path) {
  auto s = NewStream();
  // Turns InitData's 0 into a null pointer so tests can check the open with ASSERT_TRUE or
  // EXPECT_FALSE.
  return s->InitData(flags, Wide(path).c_str()) ? s : nullptr;
}

// 2^30 bytes; 4 * kGiB is 4294967296, one past the largest 32-bit value, so positions in these
// tests need 64 bits.
constexpr uint64_t kGiB = uint64_t(1) << 30;

}  // namespace

TEST(FileStream, ReadOnMissingFileFails) {
  TempRoot root;
  auto s = NewStream();
  // A read-only open neither finds nor creates the file, and the error is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(s->InitData(FILESTREAM_READ, Wide(root / "missing").c_str()), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(root / "missing"));
  // Writing and sharing flags do not create the file either.
  EXPECT_EQ(s->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE,
                        Wide(root / "missing").c_str()),
            0);
  EXPECT_FALSE(Exists(root / "missing"));
}

TEST(FileStream, CreateWriteMakesAnEmptyFile) {
  TempRoot root;
  auto s = OpenStream(FILESTREAM_CREATE | FILESTREAM_WRITE, root / "new");
  ASSERT_TRUE(s);
  EXPECT_TRUE(Exists(root / "new"));
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->Write("abc", 3), 3u);
  // Write only: reading is refused.
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_BEGIN), 1);
  char c;
  EXPECT_EQ(s->Read(&c, 1), 0u);
  EXPECT_EQ(s->ReadByte(), -1);
  // Dropping the only reference closes the file, after which the three written bytes are on disk.
  s = nullptr;
  EXPECT_EQ(GetFile(root / "new"), "abc");
}

TEST(FileStream, CreateAnewEmptiesAnExistingFile) {
  TempRoot root;
  PutFile(root / "f", "old content");
  // 0x07 opens an existing file and cuts it to zero length.
  auto s = OpenStream(0x07, root / "f");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetLength(), 0u);
  s = nullptr;
  EXPECT_EQ(GetFile(root / "f"), "");
}

TEST(FileStream, ReadOnlyRejectsWrites) {
  TempRoot root;
  PutFile(root / "f", "0123456789");
  // Each of these flag sets, including 0, opens the file for reading only. Writes, including
  // SetLength, fail without moving the position, so the first byte read is still '0'.
  for (DWORD flags : {DWORD(FILESTREAM_READ), DWORD(0), DWORD(FILESTREAM_READ | FILESTREAM_SHARE_WRITE)}) {
    auto s = OpenStream(flags, root / "f");
    ASSERT_TRUE(s) << flags;
    EXPECT_EQ(s->Write("xx", 2), 0u);
    EXPECT_EQ(s->WriteByte('x'), 0);
    EXPECT_EQ(s->SetLength(3), 0);
    EXPECT_EQ(s->GetPosition(), 0u);
    EXPECT_EQ(s->ReadByte(), '0');
  }
  EXPECT_EQ(GetFile(root / "f"), "0123456789");
}

TEST(FileStream, ReadWriteOpensAnExistingFileWithoutEmptyingIt) {
  TempRoot root;
  PutFile(root / "f", "0123456789");
  // 0x33 keeps the ten bytes. After writing at offset 5 the position is 6, so reading and writing
  // share one position.
  auto s = OpenStream(0x33, root / "f");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetLength(), 10u);
  ASSERT_EQ(s->Seek(5, STREAM_SEEK_BEGIN), 1);
  EXPECT_EQ(s->WriteByte('x'), 1);
  EXPECT_EQ(s->GetPosition(), 6u);
  EXPECT_EQ(s->ReadByte(), '6');
  // Flush puts the written byte in the file while the stream stays open.
  EXPECT_EQ(s->Flush(), 1);
  EXPECT_EQ(GetFile(root / "f"), "01234x6789");
}

TEST(FileStream, BackslashesInThePathBecomeSlashes) {
  TempRoot root;
  ASSERT_EQ(::mkdir((root / "sub").c_str(), 0700), 0);
  // The path joins the folder's forward slashes with backslashes before "sub" and "file.db".
  std::u16string path = Wide(root.Path()) + u"\\sub\\file.db";
  auto s = NewStream();
  ASSERT_EQ(s->InitData(0x06, path.c_str()), 1);
  EXPECT_TRUE(Exists(root / "sub/file.db"));
}

TEST(FileStream, WideNamesBecomeUtf8) {
  TempRoot root;
  std::u16string path = Wide(root.Path()) + u"/\u6570\u636E.db";
  auto s = NewStream();
  ASSERT_EQ(s->InitData(0x06, path.c_str()), 1);
  // The file name on disk is the UTF-8 encoding of the two UTF-16 characters in the path.
  EXPECT_TRUE(Exists(root / "\xE6\x95\xB0\xE6\x8D\xAE.db"));
}

TEST(FileStream, NullPathFails) {
  auto s = NewStream();
  // A null path fails and leaves the stream with no file.
  EXPECT_EQ(s->InitData(0x06, nullptr), 0);
  EXPECT_EQ(s->GetLength(), 0u);
}

TEST(FileStream, EveryOperationFailsWithoutAFile) {
  auto s = NewStream();
  char buf[4] = {};
  EXPECT_EQ(s->Seek(0, STREAM_SEEK_BEGIN), 0);
  EXPECT_EQ(s->ReadByte(), -1);
  EXPECT_EQ(s->WriteByte(1), 0);
  // 0xFFFFFFFF is the position reported when there is no file.
  EXPECT_EQ(s->GetPosition(), 0xFFFFFFFFu);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->Write(buf, 4), 0u);
  EXPECT_EQ(s->Read(buf, 4), 0u);
  EXPECT_EQ(s->Flush(), 0);
  EXPECT_EQ(s->SetLength(0), 0);
  EXPECT_EQ(s->GetBuffer(0, 0), nullptr);
}

TEST(FileStream, QueryInterface) {
  auto s = NewStream();
  IBasicStream* p = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IBasicStream, reinterpret_cast<void**>(&p)), S_OK);
  EXPECT_EQ(p, static_cast<IBasicStream*>(s.Get()));
  p->Release();
  IUnknown* u = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
  u->Release();
  // Starts as a non-null value so the check below shows that a refused query clears the out
  // pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(s->QueryInterface(platform::MakeGuid("{00000000-0000-0000-0000-000000000001}"), &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(FileStream, SeekFromTheEndAndBadOrigins) {
  TempRoot root;
  PutFile(root / "f", "0123456789");
  auto s = OpenStream(0x03, root / "f");
  ASSERT_TRUE(s);
  // Position 10 is the end; 10 - 7 gives 3.
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END), 1);
  EXPECT_EQ(s->GetPosition(), 10u);
  ASSERT_EQ(s->Seek(-7, STREAM_SEEK_CURRENT), 1);
  EXPECT_EQ(s->GetPosition(), 3u);
  // Origin 3 is not a valid origin: the seek fails and the position stays put.
  EXPECT_EQ(s->Seek(0, 3), 0);
  EXPECT_EQ(s->GetPosition(), 3u);
  // 3 - 4 would be -1, so the seek fails with ERROR_NEGATIVE_SEEK and leaves the position at 3.
  EXPECT_EQ(s->Seek(-4, STREAM_SEEK_CURRENT), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(s->GetPosition(), 3u);
  // 3 + INT64_MAX passes the largest signed 64-bit value, so this seek fails without moving the
  // position either.
  EXPECT_EQ(s->Seek(INT64_MAX, STREAM_SEEK_CURRENT), 0);
  EXPECT_EQ(s->GetPosition(), 3u);
  EXPECT_EQ(s->ReadByte(), '3');
}

TEST(FileStream, ReadAtTheEnd) {
  TempRoot root;
  PutFile(root / "f", "0123456789");
  auto s = OpenStream(FILESTREAM_READ, root / "f");
  ASSERT_TRUE(s);
  // From position 6, ten bytes are asked for and the four up to the end are returned.
  ASSERT_EQ(s->Seek(-4, STREAM_SEEK_END), 1);
  char buf[10];
  EXPECT_EQ(s->Read(buf, 10), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(s->ReadByte(), -1);
  EXPECT_EQ(s->Read(buf, 10), 0u);
}

TEST(FileStream, PositionsBeyond4GiBInASparseFile) {
  TempRoot root;
  auto s = OpenStream(0x07, root / "sparse");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->SetLength(4 * kGiB), 1);
  EXPECT_EQ(s->GetLength(), 4 * kGiB);
  EXPECT_EQ(s->GetPosition(), 4 * kGiB);  // the pointer stays at the new end
  ASSERT_EQ(s->Seek(int64_t(3 * kGiB), STREAM_SEEK_BEGIN), 1);
  EXPECT_EQ(s->GetPosition(), 3 * kGiB);
  EXPECT_EQ(s->Write("three", 5), 5u);
  ASSERT_EQ(s->Seek(-10, STREAM_SEEK_END), 1);
  EXPECT_EQ(s->GetPosition(), 4 * kGiB - 10);
  EXPECT_EQ(s->WriteByte('z'), 1);
  EXPECT_EQ(s->GetPosition(), 4 * kGiB - 9);
  // The offset is 3 GiB - (4 GiB - 9), that is -(1 GiB - 9), which brings the position from 4 GiB
  // - 9 back to 3 GiB.
  ASSERT_EQ(s->Seek(int64_t(3 * kGiB) - int64_t(4 * kGiB - 9), STREAM_SEEK_CURRENT), 1);
  EXPECT_EQ(s->GetPosition(), 3 * kGiB);
  char buf[5];
  ASSERT_EQ(s->Read(buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "three");
  // 4 GiB - 4 GiB - 1 is -1, so this fails and the position stays just after the five bytes read.
  EXPECT_EQ(s->Seek(-int64_t(4 * kGiB) - 1, STREAM_SEEK_END), 0);
  EXPECT_EQ(s->GetPosition(), 3 * kGiB + 5);
  s = nullptr;
  struct stat st;
  ASSERT_EQ(::stat((root / "sparse").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 4 * kGiB);
  // The size is 4 GiB, but fewer than 1 GiB's worth of 512-byte blocks are allocated, so the
  // untouched range takes no disk space.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, kGiB);
}

TEST(FileStream, SetLengthCutsTheFile) {
  TempRoot root;
  PutFile(root / "f", "0123456789");
  auto s = OpenStream(0x03, root / "f");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Seek(8, STREAM_SEEK_BEGIN), 1);
  // Cutting to 4 with the position at 8 moves the position to the new end, so nothing is left to
  // read.
  ASSERT_EQ(s->SetLength(4), 1);
  EXPECT_EQ(s->GetLength(), 4u);
  EXPECT_EQ(s->GetPosition(), 4u);
  EXPECT_EQ(s->ReadByte(), -1);
  s = nullptr;
  EXPECT_EQ(GetFile(root / "f"), "0123");
}

TEST(FileStream, SharingFlags) {
  TempRoot root;
  std::string path = root / "db";
  PutFile(path, "data");
  {
    // Read and write, sharing nothing: nobody else gets in, not even a reader.
    auto holder = OpenStream(FILESTREAM_READ | FILESTREAM_WRITE, path);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(OpenStream(FILESTREAM_READ, path));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
  }
  {
    // Readers always share reading, whatever 0x20 says.
    auto reader1 = OpenStream(FILESTREAM_READ, path);
    ASSERT_TRUE(reader1);
    EXPECT_TRUE(OpenStream(FILESTREAM_READ, path));
    // But a reader that does not share writing keeps writers out.
    EXPECT_FALSE(OpenStream(0x33, path));
  }
  {
    // The storage manager's way of opening: read, write, share both.
    auto a = OpenStream(0x33, path);
    auto b = OpenStream(0x33, path);
    EXPECT_TRUE(a && b);
    // Its way of creating the file anew is refused while the file is open elsewhere.
    EXPECT_FALSE(OpenStream(0x17, path));
    // The refused create did not empty the file.
    EXPECT_EQ(GetFile(path), "data");
  }
  // With every other stream closed, the same flags succeed and empty the file.
  EXPECT_TRUE(OpenStream(0x17, path));
  EXPECT_EQ(GetFile(path), "");
}

TEST(FileStream, LastReleaseClosesTheFile) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  // A raw object starts with one reference, so AddRef returns 2 and the matching Release returns
  // 1.
  CFileStream* raw = new CFileStream;
  ASSERT_EQ(raw->InitData(0x03, Wide(path).c_str()), 1);
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  // While the stream still holds the file, a second 0x03 open is refused.
  EXPECT_FALSE(OpenStream(0x03, path));
  // The last Release destroys the stream and closes the file, so the next open succeeds.
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_TRUE(OpenStream(0x03, path));
}

TEST(FileStream, ReopeningClosesTheOldFileAndAFailedOneLeavesNone) {
  TempRoot root;
  PutFile(root / "a", "aaaa");
  PutFile(root / "b", "bb");
  auto s = OpenStream(0x03, root / "a");
  ASSERT_TRUE(s);
  // Opening a second file through the same stream closes the first one.
  ASSERT_EQ(s->InitData(0x03, Wide(root / "b").c_str()), 1);
  EXPECT_EQ(s->GetLength(), 2u);
  EXPECT_TRUE(OpenStream(0x03, root / "a"));  // "a" was closed
  // A failed open leaves the stream with no file, so writes fail, and "b" is closed as well.
  EXPECT_EQ(s->InitData(0x03, Wide(root / "missing").c_str()), 0);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->Write("x", 1), 0u);
  EXPECT_TRUE(OpenStream(0x03, root / "b"));  // "b" was closed too
}
