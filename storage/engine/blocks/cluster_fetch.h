// CClusterFetch: what a reader of the database file's mapping fetches around reads that
// come back to the same stretch of the file. A fault reads only its own page, which
// suits reads here and there (an open); look-ups that keep landing in one stretch (a
// tree's nodes, a table's records) would wait for the disk at each of its pages, where
// one read of the stretch costs about as much as one fault. So the file is seen as chunks
// of kChunk bytes: once reads have touched kDense distinct pages of a chunk, the chunk is
// fetched whole; once most chunks of an aligned group (of 4, 16 or 64 chunks) are
// fetched, the first read in any other fetches the whole group.
//
// Reads that keep finding new pages in what was fetched (look-ups over the whole file)
// show that fetching pays: kRaise such pages raise the level from 0 to 1, and every
// kRaiseAbove more by one, up to kLevels. Reads that keep waiting for the disk at pages
// here and there (the same look-ups before anything was fetched) raise it to 1 once
// kMissed such pages were read (an open misses fewer). From level 1 a chunk is fetched at
// its first read, and from level L a read that touches a second chunk of its aligned
// group of 4^L chunks fetches the group, so that such a pass waits at the disk about
// twice per group rather than at most pages of it.
#pragma once

#include <cstdint>
#include <vector>

class CClusterFetch {
 public:
  static constexpr uint64_t kPage = uint64_t{4} << 10;
  static constexpr uint64_t kChunk = uint64_t{64} << 10;
  // Distinct pages of a chunk read before it is fetched whole.
  static constexpr unsigned kDense = 3;
  // Groups of 4^1 .. 4^kLevels chunks; one is fetched once 3 in 4 of its chunks are.
  static constexpr unsigned kLevels = 3;
  // Pages first read inside fetched chunks that raise the level from 0, and above it.
  static constexpr uint64_t kRaise = 32;
  static constexpr uint64_t kRaiseAbove = 8;
  // Pages first read outside fetched chunks (each a wait for the disk) that raise the
  // level from 0: reads that keep landing on new pages here and there.
  static constexpr uint64_t kMissed = 64;
  // Chunks followed at most (64 GiB of file); reads past them fetch nothing more.
  static constexpr uint64_t kMostChunks = uint64_t{1} << 20;

  struct Range {
    uint64_t at = 0;
    uint64_t count = 0;  // 0: nothing to fetch
  };

  // The bytes to fetch for a read of [at, at + count).
  Range Read(uint64_t at, uint64_t count);
  // Notes [at, at + count) as fetched by another reader (a run's window).
  void Fetched(uint64_t at, uint64_t count);
  // Groups of 4^Level() chunks are fetched at a second chunk's read, and chunks at their
  // first; 0: chunks alone, at their kDense-th page read.
  unsigned Level() const { return m_level; }

 private:
  // Per chunk: the pages read (one bit each), kFetched once asked for whole.
  static constexpr uint32_t kFetched = uint32_t{1} << 31;
  static constexpr uint32_t kPages = (uint32_t{1} << (kChunk / kPage)) - 1;

  bool Follows(uint64_t lastChunk);
  // Marks the pages of [from, to) read in `chunk`: those not read before.
  uint32_t MarkRead(uint64_t chunk, uint64_t from, uint64_t to);
  void Used(unsigned pages);
  void Missed(unsigned pages);
  Range FetchGroupOf(uint64_t chunk);
  Range FetchTouchedGroup(uint64_t chunk);
  Range FetchChunks(uint64_t first, uint64_t count);

  std::vector<uint32_t> m_chunks;
  unsigned m_level = 0;
  uint64_t m_used = 0;    // pages first read inside fetched chunks since the last raise
  uint64_t m_missed = 0;  // pages first read outside them while at level 0
};
