/*
 * Read marks each read's pages per chunk in m_chunks, which grows as reads reach further. For the
 * first chunk not yet fetched, it returns the largest mostly fetched group, else a group already
 * touched at the current level, else the chunk alone when dense enough. Fresh pages raise the
 * level through Used or Missed.
 */
#include "storage/engine/blocks/cluster_fetch.h"

#include <algorithm>
#include <bit>
#include <new>

CClusterFetch::Range CClusterFetch::Read(uint64_t at, uint64_t count) {
  if (!count || at > UINT64_MAX - count) return {};
  const uint64_t end = at + count;
  const uint64_t last = (end - 1) / kChunk;
  if (!Follows(last)) return {};
  for (uint64_t chunk = at / kChunk; chunk <= last; ++chunk) {
    const uint32_t fresh = MarkRead(chunk, std::max(at, chunk * kChunk), std::min(end, (chunk + 1) * kChunk));
    if (m_chunks[chunk] & kFetched) {
      Used(unsigned(std::popcount(fresh)));
      continue;
    }
    Missed(unsigned(std::popcount(fresh)));
    // Returning here leaves the read's later chunks unmarked and uncounted.
    if (const Range group = FetchGroupOf(chunk); group.count) return group;
    if (const Range group = FetchTouchedGroup(chunk); group.count) return group;
    // At level 0 the chunk needs kDense distinct pages read, this read's included; above it, the
    // pages just marked always suffice.
    if (unsigned(std::popcount(m_chunks[chunk] & kPages)) >= (m_level ? 1 : kDense)) return FetchChunks(chunk, 1);
  }
  return {};
}

void CClusterFetch::Fetched(uint64_t at, uint64_t count) {
  if (at > UINT64_MAX - count) return;
  // Only chunks the range covers whole are marked: at=0x8000 and count=0x20000 give first 1 and
  // end 2, so chunk 1 alone.
  const uint64_t first = (at + kChunk - 1) / kChunk, end = (at + count) / kChunk;
  if (first >= end || !Follows(end - 1)) return;
  for (uint64_t chunk = first; chunk < end; ++chunk) m_chunks[chunk] |= kFetched;
}

bool CClusterFetch::Follows(uint64_t lastChunk) {
  if (lastChunk >= kMostChunks) return false;
  if (lastChunk < m_chunks.size()) return true;
  try {
    m_chunks.resize(lastChunk + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

uint32_t CClusterFetch::MarkRead(uint64_t chunk, uint64_t from, uint64_t to) {
  uint32_t pages = 0;
  // A page's bit is its index within its chunk: pages 0x11 and 0x12 give bits 1 and 2, so 0b110.
  for (uint64_t page = from / kPage; page <= (to - 1) / kPage; ++page) pages |= uint32_t{1} << (page % (kChunk / kPage));
  const uint32_t fresh = pages & ~m_chunks[chunk];
  m_chunks[chunk] |= pages;
  return fresh;
}

void CClusterFetch::Used(unsigned pages) {
  if (m_level == kLevels) return;
  m_used += pages;
  if (m_used < (m_level ? kRaiseAbove : kRaise)) return;
  m_used = 0;
  ++m_level;
}

void CClusterFetch::Missed(unsigned pages) {
  if (m_level > 0) return;
  m_missed += pages;
  if (m_missed < kMissed) return;
  m_used = 0;
  m_level = 1;
}

CClusterFetch::Range CClusterFetch::FetchGroupOf(uint64_t chunk) {
  for (unsigned level = kLevels; level > 0; --level) {
    const uint64_t size = uint64_t{1} << (2 * level);
    const uint64_t first = chunk / size * size;
    const uint64_t known = std::min<uint64_t>(first + size, m_chunks.size());
    uint64_t fetched = 0;
    for (uint64_t i = first; i < known; ++i) fetched += (m_chunks[i] & kFetched) != 0;
    // Largest group first. Chunks past m_chunks count as not fetched, and a group of 16 needs 12.
    if (4 * fetched >= 3 * size) return FetchChunks(first, size);
  }
  return {};
}

CClusterFetch::Range CClusterFetch::FetchTouchedGroup(uint64_t chunk) {
  if (m_level == 0) return {};
  const uint64_t size = uint64_t{1} << (2 * m_level);
  const uint64_t first = chunk / size * size;
  const uint64_t known = std::min<uint64_t>(first + size, m_chunks.size());
  for (uint64_t i = first; i < known; ++i)
    if (i != chunk && m_chunks[i] != 0) return FetchChunks(first, size);
  return {};
}

CClusterFetch::Range CClusterFetch::FetchChunks(uint64_t first, uint64_t count) {
  // When the vector cannot reach the group's end, only the chunks it holds are marked, yet the
  // whole range is returned.
  const uint64_t end = Follows(first + count - 1) ? first + count : m_chunks.size();
  for (uint64_t chunk = first; chunk < end; ++chunk) m_chunks[chunk] |= kFetched;
  return {first * kChunk, count * kChunk};
}
