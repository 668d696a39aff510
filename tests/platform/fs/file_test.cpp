/*
 * Exercises File, a Win32-style wrapper over a POSIX descriptor with access masks, share modes and
 * creation dispositions. Each case checks a call's result and the code GetLastError reports.
 * Success sets ERROR_SUCCESS, or ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the
 * file. Open accepts only regular files and refuses a symbolic link as the last component. Reads,
 * writes, truncation and flushes honor the access chosen at open, positioned calls leave the file
 * pointer alone, and a closed File fails its calls with ERROR_INVALID_HANDLE.
 */
#include "platform/fs/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using namespace platform;
using testing_support::Exists;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

TEST(File, OpenExistingNeedsTheFile) {
  TempRoot root;
  File f;
  EXPECT_FALSE(f.Open(root / "missing", GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(f.IsOpen());
  // A failed open leaves the File closed with handle -1.
  EXPECT_EQ(f.Handle(), -1);
  EXPECT_FALSE(Exists(root / "missing"));

  PutFile(root / "a", "hello");
  ASSERT_TRUE(f.Open(root / "a", GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  char buf[16];
  DWORD n = 0;
  ASSERT_TRUE(f.Read(buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "hello");
  // At end of file Read still succeeds, reporting zero bytes.
  ASSERT_TRUE(f.Read(buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u);
}

TEST(File, CreateNewRefusesAnExistingFile) {
  TempRoot root;
  File f;
  ASSERT_TRUE(f.Open(root / "a", RW, 0, CREATE_NEW));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  f.Close();
  EXPECT_FALSE(f.Open(root / "a", RW, 0, CREATE_NEW));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST(File, CreateAlwaysEmptiesAnExistingFile) {
  TempRoot root;
  File f;
  ASSERT_TRUE(f.Open(root / "a", GENERIC_WRITE, 0, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  f.Close();
  PutFile(root / "a", "old content");
  // Reopening over the 11 bytes succeeds but reports ERROR_ALREADY_EXISTS and leaves length 0. len
  // starts at 99 so a GetLength that wrote nothing would show.
  ASSERT_TRUE(f.Open(root / "a", GENERIC_WRITE, 0, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  uint64_t len = 99;
  ASSERT_TRUE(f.GetLength(&len));
  EXPECT_EQ(len, 0u);
}

TEST(File, OpenAlwaysKeepsAnExistingFile) {
  TempRoot root;
  File f;
  ASSERT_TRUE(f.Open(root / "a", RW, 0, OPEN_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(root / "a"));
  f.Close();
  PutFile(root / "a", "keep");
  ASSERT_TRUE(f.Open(root / "a", RW, 0, OPEN_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  uint64_t len = 0;
  ASSERT_TRUE(f.GetLength(&len));
  // "keep" is 4 bytes, so OPEN_ALWAYS did not truncate.
  EXPECT_EQ(len, 4u);
}

TEST(File, TruncateExisting) {
  TempRoot root;
  File f;
  EXPECT_FALSE(f.Open(root / "a", GENERIC_WRITE, 0, TRUNCATE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  PutFile(root / "a", "content");
  // TRUNCATE_EXISTING needs write access; a read-only request is refused as a bad parameter.
  EXPECT_FALSE(f.Open(root / "a", GENERIC_READ, 0, TRUNCATE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(f.Open(root / "a", GENERIC_WRITE, 0, TRUNCATE_EXISTING));
  f.Close();
  EXPECT_EQ(GetFile(root / "a"), "");
}

TEST(File, BadArgumentsAreRefused) {
  TempRoot root;
  File f;
  // Dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so 0 and 6 are out of range.
  EXPECT_FALSE(f.Open(root / "a", RW, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(f.Open(root / "a", RW, 0, 6));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(f.Open(root / "a", 0x1, 0, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(f.Open(root / "a", RW, 0x8, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // None of the refused opens left a file behind.
  EXPECT_FALSE(Exists(root / "a"));
}

TEST(File, OnlyRegularFilesOpen) {
  TempRoot root;
  File f;
  // The temporary folder itself is refused with access denied.
  EXPECT_FALSE(f.Open(root.Path(), GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A FIFO must neither block the open nor be accepted.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(f.Open(root / "fifo", GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(File, SymbolicLinkAsLastComponentIsRefused) {
  TempRoot root;
  PutFile(root / "target", "x");
  ASSERT_EQ(::symlink((root / "target").c_str(), (root / "link").c_str()), 0);
  File f;
  EXPECT_FALSE(f.Open(root / "link", GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(f.Open(root / "link", RW, SHARE_ALL, CREATE_ALWAYS));
  // The refused CREATE_ALWAYS did not truncate the link's target.
  EXPECT_EQ(GetFile(root / "target"), "x");
  // A dangling link is not followed to create its target either.
  ASSERT_EQ(::symlink((root / "nowhere").c_str(), (root / "dangling").c_str()), 0);
  EXPECT_FALSE(f.Open(root / "dangling", RW, SHARE_ALL, OPEN_ALWAYS));
  EXPECT_FALSE(Exists(root / "nowhere"));
}

TEST(File, AccessRightsAreEnforced) {
  TempRoot root;
  PutFile(root / "a", "abc");
  File f;
  ASSERT_TRUE(f.Open(root / "a", GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  DWORD n = 7;
  EXPECT_FALSE(f.Write("x", 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // n was preset to 7; a failed Write still resets it to 0.
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(f.Truncate(0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(f.Flush());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(f.Open(root / "a", GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING));
  char c;
  EXPECT_FALSE(f.Read(&c, 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(f.Write("xy", 2, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(f.Flush());
  f.Close();
  // Writing "xy" at offset 0 of "abc" without truncation overwrites two bytes, giving "xyc".
  EXPECT_EQ(GetFile(root / "a"), "xyc");
}

TEST(File, ClosedFileFailsWithInvalidHandle) {
  File f;
  DWORD n;
  uint64_t v;
  char c;
  EXPECT_FALSE(f.Read(&c, 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(f.Write(&c, 1, &n));
  EXPECT_FALSE(f.Seek(0, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(f.GetLength(&v));
  EXPECT_FALSE(f.Truncate(0));
  EXPECT_FALSE(f.Flush());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(File, LargeWriteAndReadRoundTrip) {
  TempRoot root;
  // 3 MiB plus 17 bytes (3,145,745), filled with a pattern of period 256.
  std::vector<char> data(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 + 7);
  File f;
  ASSERT_TRUE(f.Open(root / "big", RW, 0, CREATE_NEW));
  DWORD n = 0;
  ASSERT_TRUE(f.Write(data.data(), DWORD(data.size()), &n));
  EXPECT_EQ(n, data.size());
  ASSERT_TRUE(f.Seek(0, FILE_BEGIN));
  std::vector<char> back(data.size() + 100);
  // The buffer is 100 bytes larger than the file, and one Read is expected to return the whole
  // file rather than a partial count.
  ASSERT_TRUE(f.Read(back.data(), DWORD(back.size()), &n));
  ASSERT_EQ(n, data.size());
  back.resize(n);
  EXPECT_EQ(back, data);
}

TEST(File, PositionedReadAndWriteLeaveTheFilePointer) {
  TempRoot root;
  PutFile(root / "p", "0123456789");
  File f;
  ASSERT_TRUE(f.Open(root / "p", RW, SHARE_ALL, OPEN_EXISTING));
  ASSERT_TRUE(f.Seek(2, FILE_BEGIN));
  DWORD n = 0;
  // "0123456789" becomes "012345xy89" while the pointer stays at 2.
  ASSERT_TRUE(f.WriteAt(6, "xy", 2, &n));
  EXPECT_EQ(n, 2u);
  char buf[8] = {};
  ASSERT_TRUE(f.ReadAt(5, buf, 8, &n));
  EXPECT_EQ(std::string(buf, n), "5xy89");  // stops at the end of the file
  // Offset 10 is the end of the file, so the read succeeds with zero bytes.
  ASSERT_TRUE(f.ReadAt(10, buf, 1, &n));
  EXPECT_EQ(n, 0u);
  // Writing past the end extends the file with zeros.
  ASSERT_TRUE(f.WriteAt(12, "z", 1, &n));
  uint64_t position = 0;
  ASSERT_TRUE(f.Seek(0, FILE_CURRENT, &position));
  // Neither positioned call moved the pointer from 2.
  EXPECT_EQ(position, 2u);
  ASSERT_TRUE(f.Read(buf, 1, &n));
  EXPECT_EQ(buf[0], '2');
  // INT64_MAX + 1 does not fit a signed file offset and is refused as a bad parameter.
  EXPECT_FALSE(f.ReadAt(uint64_t(INT64_MAX) + 1, buf, 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(f.WriteAt(uint64_t(INT64_MAX) + 1, "q", 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  f.Close();
  // Bytes 10 and 11 are the zeros left by the write at 12, making 13 bytes.
  EXPECT_EQ(GetFile(root / "p"), std::string("012345xy89\0\0z", 13));

  EXPECT_FALSE(f.ReadAt(0, buf, 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(f.Open(root / "p", GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  EXPECT_FALSE(f.WriteAt(0, "q", 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(File, SeekBeyond4GiBInASparseFile) {
  TempRoot root;
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  File f;
  ASSERT_TRUE(f.Open(root / "sparse", RW, 0, CREATE_NEW));
  // Truncate also extends, here to 5 GiB (5,368,709,120 bytes) without writing data.
  ASSERT_TRUE(f.Truncate(5 * kGiB));
  uint64_t len = 0, pos = 1;
  ASSERT_TRUE(f.GetLength(&len));
  EXPECT_EQ(len, 5 * kGiB);
  ASSERT_TRUE(f.Seek(0, FILE_CURRENT, &pos));
  EXPECT_EQ(pos, 0u);  // truncating does not move the pointer

  // An offset past 4 GiB, so it does not fit in 32 bits.
  ASSERT_TRUE(f.Seek(int64_t(4 * kGiB + 12345), FILE_BEGIN, &pos));
  EXPECT_EQ(pos, 4 * kGiB + 12345);
  DWORD n = 0;
  ASSERT_TRUE(f.Write("beyond", 6, &n));
  ASSERT_TRUE(f.Seek(0, FILE_CURRENT, &pos));
  // Six bytes written move the pointer from 4 GiB + 12345 to 4 GiB + 12351.
  EXPECT_EQ(pos, 4 * kGiB + 12351);

  ASSERT_TRUE(f.Seek(-10, FILE_END, &pos));
  EXPECT_EQ(pos, 5 * kGiB - 10);
  // (4 GiB + 12345) - (5 GiB - 10) = -1,073,729,469, a negative relative seek back to the written
  // bytes.
  const int64_t back = int64_t(4 * kGiB + 12345) - int64_t(5 * kGiB - 10);
  ASSERT_TRUE(f.Seek(back, FILE_CURRENT, &pos));
  EXPECT_EQ(pos, 4 * kGiB + 12345);
  char buf[6];
  ASSERT_TRUE(f.Read(buf, 6, &n));
  EXPECT_EQ(std::string(buf, n), "beyond");

  // Beyond the end is allowed and changes nothing; before the start is refused.
  ASSERT_TRUE(f.Seek(int64_t(6 * kGiB), FILE_BEGIN, &pos));
  EXPECT_EQ(pos, 6 * kGiB);
  ASSERT_TRUE(f.GetLength(&len));
  EXPECT_EQ(len, 5 * kGiB);
  EXPECT_FALSE(f.Seek(-1, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // -(5 GiB) - 1 from the end would land at -1.
  EXPECT_FALSE(f.Seek(-int64_t(5 * kGiB) - 1, FILE_END));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // The origins are FILE_BEGIN, FILE_CURRENT and FILE_END; 3 is none of them.
  EXPECT_FALSE(f.Seek(0, 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(f.Seek(0, FILE_CURRENT, &pos));
  // The refused seeks left the pointer where it was.
  EXPECT_EQ(pos, 6 * kGiB);

  // The data lies where it was written, and the file stays sparse.
  ASSERT_TRUE(f.Truncate(4 * kGiB + 12351));
  f.Close();
  struct stat st;
  ASSERT_EQ(::stat((root / "sparse").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 4 * kGiB + 12351);
  // st_blocks counts 512-byte units; fewer than 1 GiB allocated shows the gap was never filled.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, kGiB);
}

TEST(File, MoveTransfersTheHandle) {
  TempRoot root;
  File a;
  ASSERT_TRUE(a.Open(root / "a", RW, 0, CREATE_NEW));
  int fd = a.Handle();
  File b(std::move(a));
  // The moved-from File is left closed while b holds the same descriptor number.
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(b.Handle(), fd);
  File c;
  c = std::move(b);
  EXPECT_EQ(c.Handle(), fd);
  DWORD n;
  // The descriptor still writes after two moves.
  EXPECT_TRUE(c.Write("z", 1, &n));
}
