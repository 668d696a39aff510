// What reads that come back to the same stretch of the database file fetch around them:
// nothing for reads here and there or a page read again; a chunk once a few distinct
// pages of it are read; a whole group once most of its chunks are fetched.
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

}  // namespace
