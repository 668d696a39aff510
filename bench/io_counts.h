// What each side of the storage benchmark writes and syncs, by file: a counting layer
// under the engine's file seam (platform/fs/file_io.h) and a counting VFS under SQLite.
// Both pass every call through unchanged, and are in force only inside a CountingWrites,
// which the benchmark opens for an untimed pass of its own: the timed passes run on the
// plain POSIX calls and SQLite's own VFS.
//   log       the engine: every file but the database itself (its redo log, its write
//             journals); SQLite: its WAL or rollback journal
//   in place  the database file itself
//   syncs     fsync/fdatasync calls (SQLite's xSync), folders included
//
// Apart from them, what the block device under a folder wrote: its own counters
// (/sys/dev/block/<major>:<minor>/stat), read before and after a side's scopes, so that
// whatever the kernel and the file system add (their journal, the metadata) counts too.
// They count every process on the device: a figure is a median over passes.
#pragma once

#include <string>
#include <vector>

namespace storage_bench {

struct WriteCounts {
  double logBytes = 0, inPlaceBytes = 0, syncs = 0;
};
WriteCounts operator-(const WriteCounts& a, const WriteCounts& b);

// While alive: the engine's file calls go through the counting layer, and SQLite
// connections opened meanwhile through the counting VFS (for their whole life: close them
// before it ends). One at a time.
class CountingWrites {
 public:
  CountingWrites();
  ~CountingWrites();
  CountingWrites(const CountingWrites&) = delete;
  CountingWrites& operator=(const CountingWrites&) = delete;
};

// What this process has written and synced so far under a CountingWrites.
WriteCounts EngineWrites();
WriteCounts SqliteWrites();

// The device's write requests, bytes written (sectors of 512 bytes) and cache flushes so
// far; `known` false when the folder lies on no block device (tmpfs).
struct DeviceCounts {
  double writes = 0, bytes = 0, flushes = 0;
  bool known = false;
};
DeviceCounts ReadDeviceCounts(const std::string& folder);
DeviceCounts operator-(const DeviceCounts& a, const DeviceCounts& b);
// Syncs each file that exists, so that what the kernel still holds of it reaches the device.
// A file this process holds open (a connection's database or WAL) is synced through a
// descriptor it already has: opening and closing one of its own would drop every POSIX
// lock the process holds on the file, SQLite's among them.
void SyncFiles(const std::vector<std::string>& paths);

}  // namespace storage_bench
