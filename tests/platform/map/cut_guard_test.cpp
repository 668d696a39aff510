// A shared mapping whose file another process cuts: the process reads zeros where it
// would have died of SIGBUS, learns of the cut, and a mended mapping is shared again.
#include "platform/map/cut_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/map/mapped_file.h"
#include "platform/fs/unique_fd.h"
#include "tests/support/temp_root.h"

namespace {

constexpr size_t kSize = 8192;

// A table source that has nothing to give: the table cannot grow past the blocks it has.
void* NoMemory(size_t) { return nullptr; }

// Many more ranges than one block of the table holds.
constexpr int kManyRanges = 3000;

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
  void GrowBack() { ASSERT_EQ(::ftruncate(m_fd.Get(), off_t(kSize)), 0); }

  // The mappings of the shared file this process has, as the kernel lists them.
  int MappingsOfTheFile() {
    const std::string path = m_root / "shared";
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
      if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++count;
    }
    return count;
  }

  // Page-sized shared mappings of the file, each guarded by a guard of its own.
  struct Guarded {
    explicit Guarded(platform::CutTableMemory memory) : guard(memory) {}
    void* base = MAP_FAILED;
    platform::CutGuard guard;
    ~Guarded() {
      guard.Release();
      if (base != MAP_FAILED) ::munmap(base, kSize);
    }
  };
  void MapGuarded(std::vector<std::unique_ptr<Guarded>>* all, int count, platform::CutTableMemory memory) {
    for (int i = 0; i < count; ++i) {
      auto g = std::make_unique<Guarded>(memory);
      g->base = ::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, m_fd.Get(), 0);
      ASSERT_NE(g->base, MAP_FAILED);
      ASSERT_TRUE(g->guard.Watch(g->base, kSize, PROT_READ)) << "range " << i;
      all->push_back(std::move(g));
    }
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

// Thousands of ranges, far more than one block of the table: a cut under all of them
// kills nobody, and each range counts the page touched in it.
TEST_F(CutGuardTest, ThousandsOfRangesAreEachGuardedAndCountTheirCut) {
  std::vector<std::unique_ptr<Guarded>> all;
  MapGuarded(&all, kManyRanges, platform::MapCutTableMemory);
  ASSERT_FALSE(HasFailure());
  std::vector<std::unique_ptr<platform::MendedMapping>> mended;
  for (int i = 0; i < 300; ++i) {
    mended.push_back(std::make_unique<platform::MendedMapping>());
    ASSERT_TRUE(mended.back()->Map(m_fd.Get(), kSize)) << "mapping " << i;
  }

  ASSERT_EQ(::ftruncate(m_fd.Get(), 0), 0);
  for (const auto& g : all) {
    const auto* bytes = static_cast<const volatile char*>(g->base);
    EXPECT_EQ(bytes[kSize - 1], 0);
    EXPECT_EQ(g->guard.Cuts(), 1u);
  }
  for (const auto& m : mended) static_cast<volatile char*>(m->Base())[0] = 'w';
  for (const auto& m : mended) EXPECT_TRUE(m->Mend());
  EXPECT_EQ(FileSize(), off_t(kSize));
  // Each is the file again: the last one's write shows in the first.
  static_cast<volatile char*>(mended.back()->Base())[1] = 'z';
  EXPECT_EQ(static_cast<volatile char*>(mended.front()->Base())[1], 'z');
}

// Ranges let go are taken again: rounds of thousands of guards, each released before
// the next, find room without growing the table again (a source with nothing to give
// still serves every round after the first).
TEST_F(CutGuardTest, ReleasedRangesAreTakenAgainRoundAfterRound) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    GrowBack();
    std::vector<std::unique_ptr<Guarded>> all;
    MapGuarded(&all, kManyRanges, round == 0 ? platform::MapCutTableMemory : NoMemory);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::ftruncate(m_fd.Get(), off_t(kSize / 2)), 0);  // cuts the second page
    for (const auto& g : all) {
      const auto* bytes = static_cast<const volatile char*>(g->base);
      EXPECT_EQ(bytes[0], 'x');
      EXPECT_EQ(bytes[kSize - 1], 0);
      EXPECT_EQ(g->guard.Cuts(), 1u);
    }
  }
}

// When the table is full and cannot grow, a mapping is refused with ENOMEM and nothing
// of the file is left mapped; a range let go makes room again.
TEST_F(CutGuardTest, AMappingWithNoGuardToBeHadFailsAndMapsNothing) {
  char page[64];
  {
    platform::CutGuard first;  // the table has a block at least, whatever ran before
    ASSERT_TRUE(first.Watch(page, sizeof(page), PROT_READ));
  }
  platform::MappedFile grown(NoMemory);
  ASSERT_TRUE(grown.Map(m_fd.Get()));
  const int before = MappingsOfTheFile();
  // Every slot the table has, taken.
  std::vector<std::unique_ptr<platform::CutGuard>> taken;
  for (;;) {
    auto guard = std::make_unique<platform::CutGuard>(NoMemory);
    if (!guard->Watch(page, sizeof(page), PROT_READ)) {
      EXPECT_EQ(errno, ENOMEM);
      break;
    }
    taken.push_back(std::move(guard));
    ASSERT_LT(taken.size(), size_t(1) << 20) << "the table never filled";
  }

  platform::MendedMapping mended(NoMemory);
  errno = 0;
  EXPECT_FALSE(mended.Map(m_fd.Get(), kSize));
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(mended.Base(), nullptr);
  EXPECT_FALSE(mended.Mend());
  platform::MappedFile mapped(NoMemory);
  errno = 0;
  EXPECT_FALSE(mapped.Map(m_fd.Get()));
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_FALSE(mapped.IsMapped());
  // A file grown past the room mapped for it needs a new span: refused as well, while
  // the span it has still reads.
  const off_t far = off_t(64) << 20;
  ASSERT_EQ(::pwrite(m_fd.Get(), "far", 3, far), 3);
  char bytes[3] = {};
  EXPECT_FALSE(grown.Copy(uint64_t(far), bytes, 3));
  EXPECT_TRUE(grown.Copy(0, bytes, 1));
  EXPECT_EQ(bytes[0], 'x');
  EXPECT_EQ(MappingsOfTheFile(), before);

  taken.pop_back();
  ASSERT_TRUE(mended.Map(m_fd.Get(), kSize));
  EXPECT_EQ(MappingsOfTheFile(), before + 1);
  mended.Unmap();
  ASSERT_TRUE(mapped.Map(m_fd.Get()));
  char byte = 0;
  EXPECT_TRUE(mapped.Copy(0, &byte, 1));
  EXPECT_EQ(byte, 'x');
}

}  // namespace
