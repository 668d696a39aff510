// What reads that come back to the same stretch of the database file fetch around them:
// nothing for a few reads here and there or a page read again; a chunk once a few distinct
// pages of it are read; a whole group once most of its chunks are fetched; and, once reads
// keep finding new pages in what was fetched, or keep missing it, more at each read.
#include "storage/engine/blocks/cluster_fetch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = CClusterFetch::kPage;
constexpr uint64_t kChunk = CClusterFetch::kChunk;
constexpr uint64_t MiB = uint64_t{1} << 20;

std::string Text(const std::vector<CClusterFetch::Range>& fetches) {
  std::string text;
  for (const auto& f : fetches) text += "[" + std::to_string(f.at) + "+" + std::to_string(f.count) + "]";
  return text;
}

// Pages at `offsets`, read in turn: what was fetched, in order.
std::vector<CClusterFetch::Range> Fetches(CClusterFetch& clusters, const std::vector<uint64_t>& offsets) {
  std::vector<CClusterFetch::Range> fetches;
  for (uint64_t at : offsets)
    if (const CClusterFetch::Range range = clusters.Read(at, kPage); range.count) fetches.push_back(range);
  return fetches;
}

TEST(ClusterFetch, FetchesAChunkOnceAFewDistinctPagesOfItAreRead) {
  const uint64_t c = 10 * kChunk;
  const struct {
    const char* reads;
    std::vector<uint64_t> offsets;
    std::vector<CClusterFetch::Range> fetched;
  } cases[] = {
      {"here and there", {0, 50 * MiB, 3 * MiB, 90 * MiB, 20 * MiB + kPage, 70 * MiB}, {}},
      {"one page again and again", {c + kPage, c + kPage, c + kPage, c + kPage, c + kPage}, {}},
      {"two pages of a chunk", {c, c + 9 * kPage, c, c + 9 * kPage}, {}},
      {"a third distinct page: the chunk, once",
       {c, c + 5 * kPage, c, c + 9 * kPage, c + 2 * kPage, c + 3 * kPage},
       {{c, kChunk}}},
      {"pages of neighbouring chunks count apart", {c - kPage, c, c - 2 * kPage, c + kPage}, {}},
      {"past the chunks followed",
       {CClusterFetch::kMostChunks * kChunk, CClusterFetch::kMostChunks * kChunk + kPage,
        CClusterFetch::kMostChunks * kChunk + 2 * kPage},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    CClusterFetch clusters;
    EXPECT_EQ(Text(Fetches(clusters, c.offsets)), Text(c.fetched));
  }
}

TEST(ClusterFetch, FetchesAWholeGroupOnceMostOfItsChunksAreFetched) {
  CClusterFetch clusters;
  std::vector<CClusterFetch::Range> fetched;
  for (uint64_t chunk = 0; chunk < 13; ++chunk)
    for (const CClusterFetch::Range& range :
         Fetches(clusters, {chunk * kChunk, chunk * kChunk + kPage, chunk * kChunk + 2 * kPage}))
      fetched.push_back(range);
  const std::vector<CClusterFetch::Range> expected = {
      {0, kChunk},           {kChunk, kChunk},
      {2 * kChunk, kChunk},  {0, 4 * kChunk},  // the fourth at its first read
      {4 * kChunk, kChunk},  {5 * kChunk, kChunk},
      {6 * kChunk, kChunk},  {4 * kChunk, 4 * kChunk},
      {8 * kChunk, kChunk},  {9 * kChunk, kChunk},
      {10 * kChunk, kChunk}, {8 * kChunk, 4 * kChunk},
      {0, 16 * kChunk},  // 12 of 16 fetched: the group of 16 at the thirteenth's first read
  };
  EXPECT_EQ(Text(fetched), Text(expected));
  EXPECT_EQ(Text(Fetches(clusters, {15 * kChunk, 15 * kChunk + kPage, 15 * kChunk + 2 * kPage})), "");
}

TEST(ClusterFetch, ChunksAnotherReaderFetchedWholeAreNotFetchedAgain) {
  CClusterFetch clusters;
  clusters.Fetched(kChunk / 2, 3 * kChunk);  // chunks 1 and 2 whole, 0 and 3 in part
  EXPECT_EQ(Text(Fetches(clusters, {kChunk, kChunk + kPage, kChunk + 2 * kPage, 2 * kChunk + 5 * kPage})), "");
  EXPECT_EQ(Text(Fetches(clusters, {0, kPage, 2 * kPage})), Text({{0, kChunk}}));
  // Three of the first four are fetched now: the fourth's first read fetches the group.
  EXPECT_EQ(Text(Fetches(clusters, {3 * kChunk + kPage})), Text({{0, 4 * kChunk}}));
}

// Reads every page of chunks [first, end) in turn: what was fetched, in order.
std::vector<CClusterFetch::Range> ReadChunks(CClusterFetch& clusters, uint64_t first, uint64_t end) {
  std::vector<uint64_t> offsets;
  for (uint64_t chunk = first; chunk < end; ++chunk)
    for (uint64_t page = 0; page < kChunk / kPage; ++page) offsets.push_back(chunk * kChunk + page * kPage);
  return Fetches(clusters, offsets);
}

// Reads pages [first, first + count) of `chunk` in turn: what was fetched, in order.
std::vector<CClusterFetch::Range> ReadPages(CClusterFetch& clusters, uint64_t chunk, uint64_t first, uint64_t count) {
  std::vector<uint64_t> offsets;
  for (uint64_t page = first; page < first + count; ++page) offsets.push_back(chunk * kChunk + page * kPage);
  return Fetches(clusters, offsets);
}

TEST(ClusterFetch, PagesFoundInWhatWasFetchedRaiseTheGroupFetched) {
  CClusterFetch clusters;
  // Chunk 0 is fetched at its third page; the other 13 are found in it.
  EXPECT_EQ(Text(ReadChunks(clusters, 0, 1)), Text({{0, kChunk}}));
  EXPECT_EQ(clusters.Level(), 0u);
  // Chunk 1 too: 26 pages found in what was fetched; then chunk 2 reaches 32 at its ninth.
  EXPECT_EQ(Text(ReadChunks(clusters, 1, 2)), Text({{kChunk, kChunk}}));
  EXPECT_EQ(Text(ReadPages(clusters, 2, 0, 8)), Text({{2 * kChunk, kChunk}}));
  EXPECT_EQ(clusters.Level(), 0u);
  EXPECT_EQ(Text(ReadPages(clusters, 2, 8, 1)), "");
  EXPECT_EQ(clusters.Level(), 1u);
  // From level 1 a chunk is fetched at its first read, and its group of four at a second
  // chunk's read.
  const uint64_t g = 100 * kChunk;
  EXPECT_EQ(Text(Fetches(clusters, {g + 5 * kPage})), Text({{g, kChunk}}));
  EXPECT_EQ(Text(Fetches(clusters, {g + 2 * kChunk})), Text({{g, 4 * kChunk}}));
  // Above level 0, every kRaiseAbove pages found raise it: to groups of 16, then of 64,
  // and no further.
  EXPECT_EQ(Text(ReadPages(clusters, 100, 6, CClusterFetch::kRaiseAbove - 1)), "");
  EXPECT_EQ(clusters.Level(), 1u);
  EXPECT_EQ(Text(ReadPages(clusters, 101, 0, 1)), "");
  EXPECT_EQ(clusters.Level(), 2u);
  EXPECT_EQ(Text(Fetches(clusters, {200 * kChunk})), Text({{200 * kChunk, kChunk}}));
  EXPECT_EQ(Text(Fetches(clusters, {201 * kChunk})), Text({{192 * kChunk, 16 * kChunk}}));
  EXPECT_EQ(Text(ReadPages(clusters, 201, 1, CClusterFetch::kRaiseAbove)), "");
  EXPECT_EQ(clusters.Level(), 3u);
  EXPECT_EQ(Text(Fetches(clusters, {300 * kChunk, 310 * kChunk})),
            Text({{300 * kChunk, kChunk}, {256 * kChunk, 64 * kChunk}}));
  EXPECT_EQ(Text(ReadChunks(clusters, 256, 266)), "");
  EXPECT_EQ(clusters.Level(), CClusterFetch::kLevels);
}

TEST(ClusterFetch, PagesReadAgainRaiseNothing) {
  CClusterFetch clusters;
  ReadChunks(clusters, 0, 1);
  for (int round = 0; round < 10; ++round) ReadChunks(clusters, 0, 1);
  EXPECT_EQ(clusters.Level(), 0u);
  EXPECT_EQ(Text(Fetches(clusters, {2000 * kChunk, 2001 * kChunk})), "");
}

// A pass over much of the file (look-ups at random) reads a page here and there, each a
// wait for the disk; once kMissed such pages were read, each read fetches its chunk.
TEST(ClusterFetch, PagesReadOutsideWhatWasFetchedRaiseTheFetchToChunksAtTheirFirstRead) {
  CClusterFetch clusters;
  std::vector<uint64_t> scattered;
  for (uint64_t i = 0; i < CClusterFetch::kMissed; ++i) scattered.push_back((16 * i + 3) * kChunk + (i % 16) * kPage);
  const uint64_t last = scattered.back();
  scattered.pop_back();
  // The same pages again, and pages of the chunks read already, miss nothing new.
  EXPECT_EQ(Text(Fetches(clusters, scattered)), "");
  EXPECT_EQ(Text(Fetches(clusters, scattered)), "");
  EXPECT_EQ(clusters.Level(), 0u);
  // The kMissed-th page fetches its chunk; from then on each chunk is fetched at its first
  // read, and a second chunk of a group of four fetches the group.
  EXPECT_EQ(Text(Fetches(clusters, {last})), Text({{last / kChunk * kChunk, kChunk}}));
  EXPECT_EQ(clusters.Level(), 1u);
  EXPECT_EQ(Text(Fetches(clusters, {5000 * kChunk + kPage})), Text({{5000 * kChunk, kChunk}}));
  EXPECT_EQ(Text(Fetches(clusters, {5003 * kChunk})), Text({{5000 * kChunk, 4 * kChunk}}));
}

}  // namespace
