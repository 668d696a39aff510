// CReadAhead: what a reader of the database file's mapping fetches ahead of its reads. The
// mapping takes scattered reads (a fault reads only its page), which suits an open, the
// heads and the trees' look-ups; a scan or an export reads blocks one after the other,
// and a page at a time would make it wait for the disk at every block. So the reads are
// followed: once a few in a row each begin near where the one before ended (forward, or a
// little back, as the blocks of a table's records and of its texts lie interleaved), the
// bytes ahead of them are fetched in a window, and each next window, twice as large up to
// kMaxWindow, from where the last ended once the reads reach the middle of the last. A
// run's first window waits until its reads reach kRunSpan past where it began, so that
// an open, reading a few heads and documents close together, fetches nothing ahead. A
// read elsewhere ends the run. Reads that are no run fetch what lies around them where
// they cluster (cluster_fetch.h).
#pragma once

#include <cstdint>

#include "storage/engine/blocks/cluster_fetch.h"

class CReadAhead {
 public:
  // A read within this distance of the end of the one before continues a run.
  static constexpr uint64_t kNear = uint64_t{256} << 10;
  // Reads in a row that make a run.
  static constexpr unsigned kRunReads = 4;
  // How far past its first read a run reaches before its first window.
  static constexpr uint64_t kRunSpan = uint64_t{64} << 10;
  static constexpr uint64_t kFirstWindow = uint64_t{256} << 10;
  static constexpr uint64_t kMaxWindow = uint64_t{4} << 20;

  struct Range {
    uint64_t at = 0;
    uint64_t count = 0;  // 0: nothing to fetch
  };

  // Whether reads are followed at all (off while an open reads heads here and there).
  void Follow(bool follow);
  // The bytes to fetch ahead of, or around, a read of [at, at + count).
  Range Read(uint64_t at, uint64_t count);

 private:
  void EndRun();
  // The run's next window, when the read calls for one.
  Range RunWindow(uint64_t at, uint64_t count);

  bool m_follow = true;
  uint64_t m_end = 0;      // where the last read ended
  uint64_t m_start = 0;    // where the run's first read began
  uint64_t m_reach = 0;    // the furthest end of the run's reads
  unsigned m_inRow = 0;    // reads in a row near the one before
  uint64_t m_fetched = 0;  // the run's bytes are asked for up to here
  uint64_t m_window = 0;   // the run's last window; 0 before its first
  CClusterFetch m_clusters;
};
