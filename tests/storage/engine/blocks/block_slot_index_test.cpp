// The block-to-slot table of the block cache: it answers as a plain map through any mix
// of sets and removals, including blocks whose homes collide and runs that wrap around the
// end of the table.
#include "storage/engine/blocks/block_slot_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

struct IndexCase {
  const char* name;
  size_t slots;
  DWORD blockRange;  // blocks drawn from [0, blockRange)
  int steps;
};

class BlockSlotIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(BlockSlotIndexTest, AnswersAsAMapThroughSetsAndRemovals) {
  testing_support::TempRoot root;
  const IndexCase& c = GetParam();
  CBlockSlotIndex index;
  index.Reset(c.slots);
  std::map<DWORD, uint32_t> expected;
  std::mt19937 random(7);
  for (int step = 0; step < c.steps; ++step) {
    const DWORD block = DWORD(random() % c.blockRange);
    const bool set = expected.size() < c.slots && (random() % 3 != 0 || expected.empty());
    if (set) {
      const uint32_t slot = uint32_t(random() % c.slots);
      index.Set(block, slot);
      expected[block] = slot;
    } else {
      // Mostly a block that is there, sometimes one that is not.
      DWORD gone = block;
      if (random() % 4 != 0 && !expected.empty()) {
        auto it = expected.begin();
        std::advance(it, random() % expected.size());
        gone = it->first;
      }
      index.Erase(gone);
      expected.erase(gone);
    }
    if (step % 64 == 0 || step == c.steps - 1) {
      // Every block held, and blocks not held: all of a small range, a sample of a large one.
      for (const auto& [held, slot] : expected) {
        ASSERT_EQ(index.Find(held), slot) << "block " << held << ", step " << step;
      }
      const DWORD probes = std::min<DWORD>(c.blockRange, 1024);
      for (DWORD k = 0; k < probes; ++k) {
        const DWORD b = probes == c.blockRange ? k : DWORD(random() % c.blockRange);
        if (!expected.count(b)) {
          ASSERT_EQ(index.Find(b), CBlockSlotIndex::kNone) << "block " << b << ", step " << step;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, BlockSlotIndexTest,
                         testing::Values(IndexCase{"OneOperationsCache", 16, 40, 5000},
                                         IndexCase{"FullLastingCache", 512, 600, 20000},
                                         IndexCase{"ScatteredBlockNumbers", 512, 1u << 20, 20000}),
                         [](const testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

TEST(BlockSlotIndex, EmptyUntilSizedAndAfterReset) {
  testing_support::TempRoot root;
  CBlockSlotIndex index;
  EXPECT_EQ(index.Find(3), CBlockSlotIndex::kNone);
  index.Erase(3);  // nothing to remove
  index.Reset(16);
  index.Set(3, 5);
  index.Set(3, 6);  // the same block in another slot replaces the first
  EXPECT_EQ(index.Find(3), 6u);
  index.Reset(16);
  EXPECT_EQ(index.Find(3), CBlockSlotIndex::kNone);
}

}  // namespace
