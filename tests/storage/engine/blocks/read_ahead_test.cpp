// What the reads of the database file's mapping fetch ahead: nothing for reads here and
// there, a few reads close together, or while an open reads its heads; windows that
// double up to their most for a run of reads in order that reaches far enough, those of
// two interleaved streams included; a read elsewhere ends the run and the next run starts
// small again.
#include "storage/engine/blocks/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

struct Fetch {
  uint64_t at;
  uint64_t count;
  bool operator==(const Fetch&) const = default;
};

std::string Text(const std::vector<Fetch>& fetches) {
  std::string text;
  for (const Fetch& f : fetches) text += "[" + std::to_string(f.at) + "+" + std::to_string(f.count) + "]";
  return text;
}

// Blocks at `offsets`, read in turn: what was fetched, in order.
std::vector<Fetch> Fetches(CReadAhead& ahead, const std::vector<uint64_t>& offsets) {
  std::vector<Fetch> fetches;
  for (uint64_t at : offsets) {
    const CReadAhead::Range range = ahead.Read(at, kBlock);
    if (range.count) fetches.push_back({range.at, range.count});
  }
  return fetches;
}

// Blocks a run reads before its first window: far enough past its first.
constexpr size_t kRunBlocks = CReadAhead::kRunSpan / kBlock;

uint64_t kRunSpan() { return CReadAhead::kRunSpan; }

std::vector<uint64_t> InOrder(uint64_t first, size_t blocks) {
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < blocks; ++i) offsets.push_back(first + i * kBlock);
  return offsets;
}

TEST(ReadAhead, FetchesAheadOfRunsInOrderOnly) {
  // Two streams' blocks interleaved, each a block behind or ahead of the other's.
  std::vector<uint64_t> interleaved;
  for (uint64_t i = 0; i < kRunBlocks / 2 + 1; ++i) {
    interleaved.push_back(100 * MiB + (2 * i + 1) * kBlock);
    interleaved.push_back(100 * MiB + 2 * i * kBlock);
  }
  const struct {
    const char* reads;
    std::vector<uint64_t> offsets;
    std::vector<Fetch> fetched;
  } cases[] = {
      {"here and there", {0, 50 * MiB, 3 * MiB, 90 * MiB, 20 * MiB, 70 * MiB}, {}},
      {"too short a run", InOrder(10 * MiB, 2), {}},
      {"reads close together: their chunk, no window ahead",
       {10 * MiB, 10 * MiB + kBlock, 10 * MiB, 10 * MiB + 2 * kBlock, 10 * MiB + kBlock, 10 * MiB + 2 * kBlock},
       {{10 * MiB, CClusterFetch::kChunk}}},
      {"a run: a window once it reaches far enough, the next, twice as large, at the middle of the last",
       InOrder(0, kRunBlocks + 33),
       {{0, CClusterFetch::kChunk}, {kRunSpan(), 256 * KiB}, {kRunSpan() + 256 * KiB, 512 * KiB}}},
      {"two streams interleaved",
       interleaved,
       // The window leaves the start of the second chunk out: its group, mostly fetched now, fills it.
       {{100 * MiB, CClusterFetch::kChunk},
        {100 * MiB + kRunSpan() + 2 * kBlock, 256 * KiB},
        {100 * MiB, 4 * CClusterFetch::kChunk}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    CReadAhead ahead;
    EXPECT_EQ(Text(Fetches(ahead, c.offsets)), Text(c.fetched));
  }
}

TEST(ReadAhead, WindowsGrowToTheirMostAndEachCoversWhatFollowsTheLast) {
  CReadAhead ahead;
  const std::vector<Fetch> fetched = Fetches(ahead, InOrder(0, (64 * MiB) / kBlock));
  ASSERT_GE(fetched.size(), 6u);
  uint64_t end = fetched[0].at;
  for (size_t i = 0; i < fetched.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fetched[i].at, end);  // no gap, no overlap
    end = fetched[i].at + fetched[i].count;
  }
  EXPECT_EQ(fetched.back().count, CReadAhead::kMaxWindow);
  EXPECT_GE(end, 64 * MiB);  // ahead of the last read
}

TEST(ReadAhead, AReadElsewhereEndsTheRunAndOneNotFollowedFetchesNothing) {
  CReadAhead ahead;
  EXPECT_EQ(Fetches(ahead, InOrder(0, 300)).size(), 4u);  // its first chunk, three windows
  // Elsewhere: a run of its own, from the first window again.
  EXPECT_EQ(Text(Fetches(ahead, InOrder(500 * MiB, kRunBlocks + 1))),
            Text({{500 * MiB, CClusterFetch::kChunk}, {500 * MiB + CReadAhead::kRunSpan, 256 * KiB}}));
  ahead.Follow(false);
  EXPECT_EQ(Text(Fetches(ahead, InOrder(0, 300))), "");
  ahead.Follow(true);
  // The first chunk is fetched already.
  EXPECT_EQ(Text(Fetches(ahead, InOrder(0, kRunBlocks + 1))), Text({{CReadAhead::kRunSpan, 256 * KiB}}));
}

}  // namespace
