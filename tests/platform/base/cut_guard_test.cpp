// A shared mapping whose file another process cuts: the process reads zeros where it
// would have died of SIGBUS, learns of the cut, and a mended mapping is shared again.
#include "platform/base/cut_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fs/unique_fd.h"
#include "tests/support/temp_root.h"

namespace {

constexpr size_t kSize = 8192;

class CutGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fd.Reset(::open((m_root / "shared").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(m_fd);
    const std::string bytes(kSize, 'x');
    ASSERT_EQ(::pwrite(m_fd.Get(), bytes.data(), bytes.size(), 0), ssize_t(kSize));
  }

  // Another descriptor of the same file, as another process would hold it.
  platform::UniqueFd OpenAgain() { return platform::UniqueFd(::open((m_root / "shared").c_str(), O_RDWR | O_CLOEXEC)); }

  off_t FileSize() {
    struct stat st;
    return ::fstat(m_fd.Get(), &st) == 0 ? st.st_size : -1;
  }

  testing_support::TempRoot m_root;
  platform::UniqueFd m_fd;
};

TEST_F(CutGuardTest, ACutPageReadsZerosAndIsCounted) {
  void* base = ::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, m_fd.Get(), 0);
  ASSERT_NE(base, MAP_FAILED);
  platform::CutGuard guard;
  ASSERT_TRUE(guard.Watch(base, kSize, PROT_READ));
  const auto* bytes = static_cast<const volatile char*>(base);
  EXPECT_EQ(bytes[kSize - 1], 'x');
  EXPECT_EQ(guard.Cuts(), 0u);

  ASSERT_EQ(::ftruncate(m_fd.Get(), 0), 0);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[kSize - 1], 0);
  EXPECT_EQ(guard.Cuts(), 2u);  // one per page touched
  guard.Release();
  ::munmap(base, kSize);
}

TEST_F(CutGuardTest, AMendedMappingIsSharedAgainAndItsFileGrownBack) {
  platform::UniqueFd other = OpenAgain();
  ASSERT_TRUE(other);
  platform::MendedMapping mine, theirs;
  ASSERT_TRUE(mine.Map(m_fd.Get(), kSize));
  ASSERT_TRUE(theirs.Map(other.Get(), kSize));
  auto* a = static_cast<volatile char*>(mine.Base());
  auto* b = static_cast<volatile char*>(theirs.Base());
  a[10] = 'A';
  EXPECT_EQ(b[10], 'A');
  EXPECT_FALSE(mine.Mend());  // nothing cut

  ASSERT_EQ(::ftruncate(m_fd.Get(), 100), 0);  // cuts the second page
  a[kSize - 1] = 'L';                           // lands in a zero page of this process only
  EXPECT_TRUE(mine.Mend());
  EXPECT_EQ(FileSize(), off_t(kSize));
  EXPECT_FALSE(mine.Mend());
  a[kSize - 2] = 'M';
  EXPECT_EQ(b[kSize - 2], 'M');  // shared again: the other mapping never faulted
  EXPECT_EQ(b[kSize - 1], 0);    // the write during the cut went nowhere
  EXPECT_EQ(b[10], 'A');         // the page before the cut kept its bytes
}

TEST_F(CutGuardTest, AReleasedRangeIsNoLongerWatched) {
  platform::CutGuard guard;
  char page[64];
  ASSERT_TRUE(guard.Watch(page, sizeof(page), PROT_READ));
  guard.Release();
  EXPECT_EQ(guard.Cuts(), 0u);
  // Every slot is free again: many guards one after another never fill the table.
  for (int i = 0; i < 1000; ++i) {
    platform::CutGuard g;
    ASSERT_TRUE(g.Watch(page, sizeof(page), PROT_READ));
  }
}

}  // namespace
