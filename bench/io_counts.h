// What each side of the storage benchmark writes and syncs, by file: a counting layer
// under the engine's file seam (platform/fs/file_io.h) and a counting VFS under SQLite,
// installed as its default. Both pass every call through unchanged.
//   log       the engine: every file but the database itself (its redo log, its write
//             journals); SQLite: its WAL or rollback journal
//   in place  the database file itself
//   syncs     fsync/fdatasync calls (SQLite's xSync), folders included
#pragma once

namespace storage_bench {

struct WriteCounts {
  double logBytes = 0, inPlaceBytes = 0, syncs = 0;
};
WriteCounts operator-(const WriteCounts& a, const WriteCounts& b);

// Once per process, before the first file of either side is opened.
void InstallWriteCounters();
// What this process has written and synced so far.
WriteCounts EngineWrites();
WriteCounts SqliteWrites();

}  // namespace storage_bench
