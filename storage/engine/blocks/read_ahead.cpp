/*
 * A read gets its run's next window or else the cluster fetch's range; windows are passed to the
 * cluster fetch, so the chunks they cover whole count as fetched.
 */
#include "storage/engine/blocks/read_ahead.h"

#include <algorithm>

void CReadAhead::Follow(bool follow) {
  m_follow = follow;
  EndRun();
}

void CReadAhead::EndRun() {
  m_inRow = 0;
  m_fetched = 0;
  m_window = 0;
}

CReadAhead::Range CReadAhead::Read(uint64_t at, uint64_t count) {
  if (!m_follow) return {};
  if (const Range ahead = RunWindow(at, count); ahead.count) {
    m_clusters.Fetched(ahead.at, ahead.count);
    return ahead;
  }
  const CClusterFetch::Range around = m_clusters.Read(at, count);
  return {around.at, around.count};
}

CReadAhead::Range CReadAhead::RunWindow(uint64_t at, uint64_t count) {
  const bool near = at <= m_end + kNear && at + kNear >= m_end;
  if (!near) EndRun();
  m_end = at + count;
  if (m_inRow == 0) m_start = m_reach = at;
  m_reach = std::max(m_reach, m_end);
  if (m_inRow < kRunReads) ++m_inRow;
  // A later window waits for a read ending past the last one's middle: with 256 KiB asked up to
  // 1.25 MiB, a read must end beyond 1.125 MiB.
  if (m_inRow < kRunReads || (!m_window && m_reach - m_start < kRunSpan) ||
      (m_window && m_end + m_window / 2 <= m_fetched))
    return {};
  m_window = m_window ? std::min(m_window * 2, kMaxWindow) : kFirstWindow;
  const Range ahead{std::max(m_fetched, m_end), m_window};
  m_fetched = ahead.at + ahead.count;
  return ahead;
}
