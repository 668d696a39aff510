// ChangedRanges: the byte ranges of one cached block that a transaction changed, so that
// its batch in the redo log carries those ranges rather than the whole block.
//
// At most kMaxRanges ranges, sorted and apart: a range within kMergeGap bytes of another
// joins it (a frame's header costs as much as that many bytes), and a range past the last
// slot joins its nearest neighbour. Whole: every byte counts as changed (a block the
// transaction allocated, or one whose ranges are not known).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/base/types.h"

class ChangedRanges {
 public:
  static constexpr size_t kMaxRanges = 8;
  static constexpr DWORD kMergeGap = 32;

  struct Range {
    DWORD offset;
    DWORD count;
    DWORD End() const { return offset + count; }
  };

  void Clear() {
    m_count = 0;
    m_whole = false;
  }
  void SetWhole() { m_whole = true; }
  bool Whole() const { return m_whole; }
  size_t Count() const { return m_count; }
  const Range& operator[](size_t i) const { return m_ranges[i]; }
  // The bytes the ranges cover.
  DWORD Bytes() const {
    DWORD bytes = 0;
    for (size_t i = 0; i < m_count; ++i) bytes += m_ranges[i].count;
    return bytes;
  }

  void Add(DWORD offset, DWORD count) {
    if (m_whole || count == 0) return;
    // Every range that overlaps or lies within the gap of the new one joins it.
    Range joined{offset, count};
    size_t first = 0;
    while (first < m_count && m_ranges[first].End() + kMergeGap < joined.offset) ++first;
    size_t last = first;
    while (last < m_count && m_ranges[last].offset <= joined.End() + kMergeGap) {
      const DWORD end = std::max(joined.End(), m_ranges[last].End());
      joined.offset = std::min(joined.offset, m_ranges[last].offset);
      joined.count = end - joined.offset;
      ++last;
    }
    if (last == first && m_count == kMaxRanges) {
      Insert(first, joined);  // one past the slots: the closest two join
      JoinClosest();
      return;
    }
    if (last == first) {
      Insert(first, joined);
      return;
    }
    m_ranges[first] = joined;
    std::copy(m_ranges.begin() + last, m_ranges.begin() + m_count, m_ranges.begin() + first + 1);
    m_count -= last - first - 1;
  }

 private:
  // Room for one more than kMaxRanges while the closest two join.
  void Insert(size_t at, const Range& range) {
    std::copy_backward(m_ranges.begin() + at, m_ranges.begin() + m_count, m_ranges.begin() + m_count + 1);
    m_ranges[at] = range;
    ++m_count;
  }
  void JoinClosest() {
    size_t best = 0;
    for (size_t i = 1; i + 1 < m_count; ++i)
      if (m_ranges[i + 1].offset - m_ranges[i].End() < m_ranges[best + 1].offset - m_ranges[best].End()) best = i;
    m_ranges[best].count = m_ranges[best + 1].End() - m_ranges[best].offset;
    std::copy(m_ranges.begin() + best + 2, m_ranges.begin() + m_count, m_ranges.begin() + best + 1);
    --m_count;
  }

  std::array<Range, kMaxRanges + 1> m_ranges{};
  size_t m_count = 0;
  bool m_whole = false;
};
