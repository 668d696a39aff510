// The storage benchmark's figures: every pass of every side of every case, and the closing
// tables that give one figure per line (the median over the passes, and the range).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/io_counts.h"
#include "bench/storage_bench_sides.h"

namespace storage_bench {

// One pass of one side of a case: a time and, per record, the kernel work.
struct Figure {
  double ms = 0;
  Io io;
  double records = 0;
  double waitMs = 0;  // a reader's wait for its lock, apart from ms
  double wallMs = 0;  // a reader's whole run, pauses included
  Memory memory;      // of the process, after the case
  std::string note;
  // Of a durable case: what the device wrote during the scopes, and with the side's files
  // synced after them (outside the time).
  DeviceCounts device, deviceSynced;
  double logLength = 0;  // the side's log file (the redo log; SQLite's WAL) after the scopes, still open
};

// "operation/size/side" to its passes, in order.
using Figures = std::map<std::string, std::vector<Figure>>;

// What one side of a durable case wrote and synced in its untimed counting pass, which
// does the work of a timed pass with the counting layers in force.
struct Counted {
  WriteCounts writes;
  double scopes = 0;  // lock scopes (SQLite: transactions) the writes were made in
};
// "operation/size/side" to its counting pass.
using CountedWrites = std::map<std::string, Counted>;

std::string FigureKey(const std::string& operation, int size, const std::string& side);
std::string SizeLabel(int size);

struct TableSetup {
  std::vector<int> sizes;  // the in-process sizes, then those of the two-process cases
  int largest = 0;         // the largest in-process size
  int liveRecords = 0;     // what the two-process writer appends
  int lookUps = 0;
  double sqliteMapped = 0;  // the mapping the last mapped connection took
  int passes = 0;
};

// The closing tables: times and ratios, the writes of the durable scopes, memory.
void PrintTables(const Figures& figures, const CountedWrites& counted, const TableSetup& setup);

}  // namespace storage_bench
