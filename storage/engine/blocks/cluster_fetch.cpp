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
    if (m_chunks[chunk] & kFetched) continue;
    if (const Range group = FetchGroupOf(chunk); group.count) return group;
    const uint64_t from = std::max(at, chunk * kChunk), to = std::min(end, (chunk + 1) * kChunk);
    for (uint64_t page = from / kPage; page <= (to - 1) / kPage; ++page)
      m_chunks[chunk] |= uint32_t{1} << (page % (kChunk / kPage));
    if (unsigned(std::popcount(m_chunks[chunk])) >= kDense) return FetchChunks(chunk, 1);
  }
  return {};
}

void CClusterFetch::Fetched(uint64_t at, uint64_t count) {
  if (at > UINT64_MAX - count) return;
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

CClusterFetch::Range CClusterFetch::FetchGroupOf(uint64_t chunk) {
  for (unsigned level = kLevels; level > 0; --level) {
    const uint64_t size = uint64_t{1} << (2 * level);
    const uint64_t first = chunk / size * size;
    const uint64_t known = std::min<uint64_t>(first + size, m_chunks.size());
    uint64_t fetched = 0;
    for (uint64_t i = first; i < known; ++i) fetched += (m_chunks[i] & kFetched) != 0;
    if (4 * fetched >= 3 * size) return FetchChunks(first, size);
  }
  return {};
}

CClusterFetch::Range CClusterFetch::FetchChunks(uint64_t first, uint64_t count) {
  const uint64_t end = Follows(first + count - 1) ? first + count : m_chunks.size();
  for (uint64_t chunk = first; chunk < end; ++chunk) m_chunks[chunk] |= kFetched;
  return {first * kChunk, count * kChunk};
}
