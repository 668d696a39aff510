// A read-only mapping of a file: it shows every write to the file at once, follows the
// file as it grows past the room mapped for it, and hands out nothing past the file's end.
// The kernel keeps the advice on how its pages are read, in the mapping's flags, on every
// mapping of the file, which read the same. A fetch brings the pages asked for, and no
// others, into the cache without a fault.
#include "platform/map/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mapping_advice.h"
#include "tests/support/temp_root.h"

namespace {

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fd = ::open((m_root / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(m_fd, 0);
    Write(0, "0123456789");
  }
  void TearDown() override { ::close(m_fd); }

  void Write(off_t at, const std::string& text) {
    ASSERT_EQ(::pwrite(m_fd, text.data(), text.size(), at), ssize_t(text.size()));
  }
  std::string Text(uint64_t at, size_t count) {
    std::string text(count, '\0');
    return m_map.Copy(at, text.data(), count) ? text : "<none>";
  }

  std::string Advice() { return testing_support::MappingAdvice(m_root / "file"); }

  testing_support::TempRoot m_root;
  int m_fd = -1;
  platform::MappedFile m_map;
};

TEST_F(MappedFileTest, ShowsTheFileAndEveryLaterWriteToIt) {
  ASSERT_TRUE(m_map.Map(m_fd));
  EXPECT_EQ(Text(0, 10), "0123456789");
  Write(2, "ab");
  EXPECT_EQ(Text(0, 4), "01ab");
  // Past the end, until the file grows to hold it.
  EXPECT_EQ(Text(8, 4), "<none>");
  EXPECT_EQ(Text(UINT64_MAX - 1, 4), "<none>");
  Write(10, "XY");
  EXPECT_EQ(Text(8, 4), "89XY");
}

TEST_F(MappedFileTest, FollowsTheFileBeyondTheRoomMappedForIt) {
  ASSERT_TRUE(m_map.Map(m_fd));
  // Far past any room mapped for a ten-byte file; the file is sparse up to there.
  const off_t far = off_t(64) << 20;
  Write(far, "far bytes");
  EXPECT_EQ(Text(uint64_t(far), 9), "far bytes");
  EXPECT_EQ(Text(0, 2), "01");
  EXPECT_EQ(Text(uint64_t(far) + 5, 9), "<none>");
}

TEST_F(MappedFileTest, MapsNothingWithoutAFileAndNothingAfterUnmap) {
  EXPECT_FALSE(m_map.Map(-1));
  EXPECT_FALSE(m_map.IsMapped());
  EXPECT_EQ(Text(0, 1), "<none>");
  ASSERT_TRUE(m_map.Map(m_fd));
  m_map.Unmap();
  EXPECT_FALSE(m_map.IsMapped());
  EXPECT_EQ(Text(0, 1), "<none>");
}

TEST_F(MappedFileTest, TakesTheAdviceOnHowItIsReadOnEveryMappingOfTheFile) {
  EXPECT_FALSE(m_map.Advise(platform::MappedFile::Access::kScattered));  // nothing mapped yet
  ASSERT_TRUE(m_map.Map(m_fd));
  EXPECT_EQ(Advice(), "R");  // asked for before the mapping, kept for it
  EXPECT_EQ(Text(0, 10), "0123456789");
  // A new mapping, made when the file outgrows the room of the first.
  const off_t far = off_t(64) << 20;
  Write(far, "far bytes");
  EXPECT_EQ(Text(uint64_t(far), 9), "far bytes");
  EXPECT_EQ(Advice(), "R");
  EXPECT_EQ(Text(2, 3), "234");

  EXPECT_TRUE(m_map.Advise(platform::MappedFile::Access::kInOrder));
  EXPECT_EQ(Advice(), "-");
  EXPECT_EQ(Text(uint64_t(far) + 4, 5), "bytes");
  EXPECT_TRUE(m_map.Advise(platform::MappedFile::Access::kScattered));
  EXPECT_EQ(Advice(), "R");
  m_map.Unmap();
  EXPECT_EQ(Advice(), "");
  EXPECT_FALSE(m_map.Advise(platform::MappedFile::Access::kInOrder));
}

// Whether every page of [offset, offset + count) of the file open on `fd` is in the page
// cache (through a mapping of the test's own, which faults nothing in).
bool Resident(int fd, uint64_t offset, uint64_t count) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, count, PROT_READ, MAP_SHARED, fd, off_t(offset));
  if (map == MAP_FAILED) return false;
  std::vector<unsigned char> pages((count + page - 1) / page);
  const bool all = ::mincore(map, count, pages.data()) == 0 &&
                   std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
  ::munmap(map, count);
  return all;
}

bool NoneResident(int fd, uint64_t offset, uint64_t count) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  for (uint64_t at = offset; at < offset + count; at += page)
    if (Resident(fd, at, page)) return false;
  return true;
}

TEST_F(MappedFileTest, FetchesThePagesAskedForWithoutAFault) {
  constexpr uint64_t kMiB = 1 << 20;
  const std::string bytes(4 * kMiB, 'x');
  Write(0, bytes);
  ASSERT_EQ(::fdatasync(m_fd), 0);
  ASSERT_EQ(::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ASSERT_TRUE(NoneResident(m_fd, 0, 4 * kMiB));
  EXPECT_FALSE(m_map.Fetch(0, kMiB));  // nothing mapped yet
  EXPECT_FALSE(m_map.Advise(platform::MappedFile::Access::kScattered));
  ASSERT_TRUE(m_map.Map(m_fd));

  EXPECT_TRUE(m_map.Fetch(kMiB + 100, kMiB));  // from the page that holds its first byte
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Resident(m_fd, kMiB, kMiB + 100) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Resident(m_fd, kMiB, kMiB + 100));
  EXPECT_TRUE(NoneResident(m_fd, 0, kMiB));
  EXPECT_TRUE(NoneResident(m_fd, 3 * kMiB, kMiB));
  EXPECT_FALSE(m_map.Fetch(4 * kMiB, kMiB));  // past the end: nothing to ask for
}

// A chunk is asked for once while a mapping lasts (once a fetch covered it whole), and not
// at all when the cache holds it: an ask walks the cache over its whole range, the pages
// it holds included.
TEST_F(MappedFileTest, AsksForEachChunkOnceAndNotForWhatTheCacheHolds) {
  constexpr uint64_t kChunk = platform::MappedFile::kFetchChunk;
  Write(0, std::string(16 * kChunk, 'x'));
  auto dropCache = [&] {
    ASSERT_EQ(::fdatasync(m_fd), 0);
    ASSERT_EQ(::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ASSERT_TRUE(NoneResident(m_fd, 0, 16 * kChunk));
  };
  dropCache();
  ASSERT_TRUE(m_map.Map(m_fd));
  EXPECT_TRUE(m_map.Fetch(kChunk + 100, 2 * kChunk));  // chunks 1 and 2, and the start of 3
  EXPECT_FALSE(m_map.Fetch(2 * kChunk, kChunk));       // asked for already
  EXPECT_FALSE(m_map.Fetch(kChunk, 2 * kChunk));       // both
  EXPECT_TRUE(m_map.Fetch(3 * kChunk, 2 * kChunk));    // chunk 3 was asked for in part; 4 is new
  EXPECT_FALSE(m_map.Fetch(3 * kChunk, 2 * kChunk));
  std::string read(kChunk, '\0');
  ASSERT_EQ(::pread(m_fd, read.data(), kChunk, 8 * kChunk), ssize_t(kChunk));
  EXPECT_FALSE(m_map.Fetch(8 * kChunk, kChunk));  // the cache holds it whole

  // Forgotten (the file changed under another process's hand): asked again, but for what
  // the cache now holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Resident(m_fd, kChunk, 4 * kChunk) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Resident(m_fd, kChunk, 4 * kChunk));
  m_map.ForgetFetched();
  EXPECT_FALSE(m_map.Fetch(kChunk, 4 * kChunk));
  EXPECT_TRUE(m_map.Fetch(kChunk, 6 * kChunk));  // chunk 6 is not cached

  // A new mapping asks again.
  m_map.Unmap();
  dropCache();
  ASSERT_TRUE(m_map.Map(m_fd));
  EXPECT_TRUE(m_map.Fetch(kChunk, kChunk));
  EXPECT_FALSE(m_map.Fetch(kChunk, kChunk));
}

// The kernel reads no more of one ask than the device's read-ahead allows: a fetch larger
// than that still brings every page of it.
TEST_F(MappedFileTest, FetchesAllOfAFetchLargerThanTheDevicesReadAhead) {
  constexpr uint64_t kMiB = 1 << 20;
  Write(0, std::string(8 * kMiB, 'x'));
  ASSERT_EQ(::fdatasync(m_fd), 0);
  ASSERT_EQ(::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ASSERT_TRUE(m_map.Map(m_fd));
  EXPECT_TRUE(m_map.Fetch(0, 8 * kMiB));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Resident(m_fd, 0, 8 * kMiB) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Resident(m_fd, 0, 8 * kMiB));
}

}  // namespace
