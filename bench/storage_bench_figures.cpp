/*
 * Prints the storage benchmark's tables from the figures its cases gathered. Each case's list of
 * per-pass figures is found by a key joining operation, size and side, then reduced to medians,
 * per-record values and ratios. The ratios pair the two sides' passes by index, since the passes
 * ran side by side. PrintTables prints the caches, modes and passes of the setup first, then the
 * times, the fetches and faults, the writes per durable scope and the resident memory, in that
 * order.
 */
#include "bench/storage_bench_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "bench/side_by_side.h"
#include "storage/engine/blocks/block_storage.h"

namespace storage_bench {

namespace {

using bench::Median;

// Returns null when no case recorded figures under the key; the callers take that to mean the case
// did not run. The pointer points into `figures`.
const std::vector<Figure>* Find(const Figures& figures, const std::string& key) {
  const auto found = figures.find(key);
  return found == figures.end() ? nullptr : &found->second;
}

// `value` of every pass.
std::vector<double> Each(const std::vector<Figure>* passes, const std::function<double(const Figure&)>& value) {
  // A null `passes` gives an empty vector, so callers may hand Find's result over unchecked.
  std::vector<double> values;
  if (passes) {
    for (const Figure& figure : *passes) values.push_back(value(figure));
  }
  return values;
}

// `value` of ours over `value` of theirs, pass by pass (the passes ran side by side).
std::vector<double> Ratios(const std::vector<Figure>* ours, const std::vector<Figure>* theirs,
                           const std::function<double(const Figure&)>& value) {
  std::vector<double> ratios;
  // Pairs pass i of ours with pass i of theirs and stops at the shorter list. A pass whose SQLite
  // value is 0 or less is left out rather than divided by, so the result can be shorter than
  // either list. For example, ours 10 and 12 against theirs 5 and 0 gives the single ratio 2.
  for (size_t i = 0; ours && theirs && i < ours->size() && i < theirs->size(); ++i) {
    const double t = value((*theirs)[i]);
    if (t > 0) ratios.push_back(value((*ours)[i]) / t);
  }
  return ratios;
}

// A figure with no records gives 0 rather than a division by zero.
double PerRecord(const Figure& figure, double value) { return figure.records > 0 ? value / figure.records : 0.0; }

void PrintTimes(const Figures& figures, const TableSetup& setup) {
  // After the two bars, the two groups of columns are per-record system calls, KiB read and KiB
  // written: first the file side, then SQLite.
  std::printf("%-36s %7s %9s %9s %6s %11s %6s | %7s %7s %7s | %7s %7s %7s\n", "operation", "records", "file ms",
              "SQLite ms", "ratio", "range", "cpu", "calls", "KiB r", "KiB w", "calls", "KiB r", "KiB w");
  // Each line: the operation and, where it differs, the one whose file figure it is set against.
  const std::pair<const char*, const char*> operations[] = {
      {"insert, non-durable", nullptr},
      {"insert, non-durable, WAL+NORMAL", "insert, non-durable"},
      {"insert, durable", nullptr},
      {"insert, durable, journal=DELETE", "insert, durable"},
      {"insert, WAL, synchronous=NORMAL", "insert, durable"},
      {"insert, durable, 1 record per scope", nullptr},
      {"read in order, warm", nullptr},
      {"read in order, cold", nullptr},
      {"look-up by index", nullptr},
      {"look-up by index, SQLite mmap", "look-up by index"},
      {"look-up by index, cold", nullptr},
      {"look-up by index, cold, SQLite mmap", "look-up by index, cold"},
      {"two processes, writer", nullptr},
      {"two processes, reader", nullptr},
      {"two processes, reader lock wait", nullptr},
      {"two accounts, two writers", nullptr}};
  // Value getters handed to Each and Ratios: the time for the time columns and ratios, the
  // processor time for the cpu ratio.
  const auto ms = [](const Figure& f) { return f.ms; };
  const auto cpu = [](const Figure& f) { return f.io.cpuMs; };
  for (const auto& [operation, fileOperation] : operations) {
    for (int size : setup.sizes) {
      // When a line's second member is set, its file figures come from that operation instead. For
      // example, "insert, WAL, synchronous=NORMAL" is set against the file's "insert, durable",
      // while its SQLite figures come from its own key.
      const auto* ours = Find(figures, FigureKey(fileOperation ? fileOperation : operation, size, "file"));
      const auto* theirs = Find(figures, FigureKey(operation, size, "SQLite"));
      // A line is skipped only when neither side has figures for that size.
      if (!ours && !theirs) continue;
      const std::vector<double> ratios = Ratios(ours, theirs, ms);
      // The range stays "-" when no pair of passes gave a ratio; 32 bytes hold two %.2f values and
      // the dash between them.
      char range[32] = "-";
      if (!ratios.empty()) {
        std::snprintf(range, sizeof range, "%.2f-%.2f", *std::min_element(ratios.begin(), ratios.end()),
                      *std::max_element(ratios.begin(), ratios.end()));
      }
      // Takes a pointer to an Io member, so one lambda serves system calls, bytes read and bytes
      // written: the median over the passes of that field divided by the pass's records.
      auto per = [](const std::vector<Figure>* passes, double Io::*field) {
        return Median(Each(passes, [field](const Figure& f) { return PerRecord(f, f.io.*field); }));
      };
      std::printf("%-36s %7s %9.1f %9.1f %6.2f %11s %6.2f | %7.1f %7.2f %7.2f | %7.1f %7.2f %7.2f\n", operation,
                  SizeLabel(size).c_str(), Median(Each(ours, ms)), Median(Each(theirs, ms)), Median(ratios), range,
                  Median(Ratios(ours, theirs, cpu)), per(ours, &Io::syscalls), per(ours, &Io::readBytes) / 1024,
                  per(ours, &Io::writtenBytes) / 1024, per(theirs, &Io::syscalls),
                  per(theirs, &Io::readBytes) / 1024, per(theirs, &Io::writtenBytes) / 1024);
    }
  }
  for (int size : setup.sizes) {
    for (const char* operation : {"look-up by index, cold", "look-up by index, cold, SQLite mmap"}) {
      for (const char* side : {"file", "SQLite"}) {
        const auto* passes = Find(figures, FigureKey(operation, size, side));
        // Comparing through std::string matches the text, not the pointer. For the mmap look-up
        // only the SQLite side's note is printed, since that line's file figures are those of the
        // plain cold look-up.
        if (passes && !passes->empty() && (side == std::string("SQLite") || !std::strstr(operation, "mmap")))
          std::printf("%s, %s, %s, last pass: %s\n", operation, SizeLabel(size).c_str(), side,
                      passes->back().note.c_str());
      }
    }
  }
  for (const char* side : {"file", "SQLite"}) {
    // The two-process reader is keyed by setup.liveRecords rather than by the setup's sizes.
    const auto* reader = Find(figures, FigureKey("two processes, reader", setup.liveRecords, side));
    if (reader && !reader->empty())
      std::printf("two-process reader, %s, last pass: %s\n", side, reader->back().note.c_str());
  }
  for (const char* side : {"file", "SQLite"}) {
    // The two-writer case is keyed by twice liveRecords, the records of both writers together.
    const auto* writers = Find(figures, FigureKey("two accounts, two writers", 2 * setup.liveRecords, side));
    if (writers && !writers->empty())
      std::printf("two accounts, %s, last pass: %s\n", side, writers->back().note.c_str());
  }
}

// Per durable scope (SQLite: per transaction), what each side wrote to its log and in
// place, and how many syncs it made, from the counting pass; the time from the timed ones.
void PrintWrites(const Figures& figures, const CountedWrites& counted, const TableSetup& setup) {
  std::printf("\nper durable scope (SQLite: per transaction), from an untimed counting pass: KiB written to the log "
              "(the engine: every file but the database: its redo log and journals, with the zeros the log grows "
              "by, 1 MiB at a time, when the pass's appends reach its end; SQLite: its WAL or rollback journal), KiB "
              "written in place, syncs; ms/scope: the median of the timed passes. The block device under the "
              "files (its own counters, the whole device: medians of the timed passes): KiB written and write "
              "requests during the scopes, and its cache flushes; then KiB and requests with what the kernel still "
              "held of the side's files synced after the scopes, outside the time (/proc/self/io's write_bytes is no "
              "measure here: the kernel counts whole large folios of the page cache); log MiB: the largest length of the "
              "side's log file (the redo log; the WAL) at the end of a timed pass, the file still open\n");
  std::printf("%-36s %7s %-8s %9s %9s %6s %9s | %8s %7s %6s | %8s %7s | %7s\n", "operation", "records", "side", "log KiB",
              "place KiB", "syncs", "ms/scope", "disk KiB", "writes", "flush", "+synced", "writes", "log MiB");
  // The journal=DELETE and synchronous=NORMAL lines list only SQLite, since their file figures are
  // those of the durable insert.
  const std::pair<const char*, const char*> lines[] = {
      {"insert, durable, 1 record per scope", "file"}, {"insert, durable, 1 record per scope", "SQLite"},
      {"insert, durable", "file"},                     {"insert, durable", "SQLite"},
      {"insert, durable, journal=DELETE", "SQLite"},   {"insert, WAL, synchronous=NORMAL", "SQLite"}};
  for (const auto& [operation, side] : lines) {
    for (int size : setup.sizes) {
      const std::string key = FigureKey(operation, size, side);
      const auto count = counted.find(key);
      // Skips lines with no counting pass or no scopes; this also keeps every division by `scopes`
      // below away from zero.
      if (count == counted.end() || count->second.scopes == 0) continue;
      const double scopes = count->second.scopes;
      const WriteCounts& writes = count->second.writes;
      const auto* passes = Find(figures, key);
      // With no timed passes, ms/scope prints 0.
      const double ms = passes ? Median(Each(passes, [](const Figure& f) { return f.ms; })) : 0.0;
      std::printf("%-36s %7s %-8s %9.2f %9.2f %6.2f %9.3f", operation, SizeLabel(size).c_str(), side,
                  writes.logBytes / scopes / 1024, writes.inPlaceBytes / scopes / 1024, writes.syncs / scopes,
                  ms / scopes);
      // Whether device counters exist is judged from the first pass alone. Without them, the
      // device columns are replaced by "(no block device)" padded to the same width.
      const bool known = passes && !passes->empty() && passes->front().device.known;
      // The median over the passes of one device counter, taken during the scopes or after the
      // closing sync, divided by the scopes and by `unit` (1024 for KiB).
      const auto perScope = [&](double DeviceCounts::*field, bool synced, double unit) {
        return Median(Each(passes, [&](const Figure& f) { return (synced ? f.deviceSynced : f.device).*field; })) /
               scopes / unit;
      };
      if (known) {
        std::printf(" | %8.2f %7.2f %6.2f | %8.2f %7.2f", perScope(&DeviceCounts::bytes, false, 1024),
                    perScope(&DeviceCounts::writes, false, 1), perScope(&DeviceCounts::flushes, false, 1),
                    perScope(&DeviceCounts::bytes, true, 1024), perScope(&DeviceCounts::writes, true, 1));
      } else {
        std::printf(" | %-24s | %16s", "(no block device)", "");
      }
      const std::vector<double> logs = Each(passes, [](const Figure& f) { return f.logLength; });
      // The log column is the largest length over the passes, in MiB, not a median; it prints 0
      // when there were no passes.
      std::printf(" | %7.1f\n", logs.empty() ? 0.0 : *std::max_element(logs.begin(), logs.end()) / (1 << 20));
    }
  }
}

// The reads' kernel work apart from their time, which the machine's load does not change:
// fetches the file side asked for (madvise MADV_WILLNEED) and faults that waited for the
// disk, medians over the passes (SQLite reads by read calls and asks for no fetch).
void PrintFetches(const Figures& figures, const TableSetup& setup) {
  std::printf("\nthe reads' fetches and faults, per pass (medians): fetches asked (madvise MADV_WILLNEED), major "
              "faults (waits for the disk); what the cold look-ups read from the device is in their notes above\n");
  std::printf("%-36s %7s %-7s %9s %9s\n", "operation", "records", "side", "fetches", "faults");
  const char* const operations[] = {"read in order, warm", "read in order, cold", "look-up by index",
                                    "look-up by index, cold", "look-up by index, cold, SQLite mmap"};
  for (const char* operation : operations) {
    for (int size : setup.sizes) {
      for (const char* side : {"file", "SQLite"}) {
        const auto* passes = Find(figures, FigureKey(operation, size, side));
        if (!passes || passes->empty()) continue;
        // The median over the passes of one Io field, taken whole per pass rather than per record.
        const auto median = [&](double Io::*field) {
          return Median(Each(passes, [field](const Figure& f) { return f.io.*field; }));
        };
        std::printf("%-36s %7s %-7s %9.0f %9.0f\n", operation, SizeLabel(size).c_str(), side, median(&Io::fetches),
                    median(&Io::majorFaults));
      }
    }
  }
}

// Resident memory after the last pass of the cases of the largest size: the cold reads in
// a process of their own per side; the other cases in this process, which holds both
// sides and every size.
void PrintMemory(const Figures& figures, const TableSetup& setup) {
  // Only the largest size is shown, from the last pass of each case.
  const int size = setup.largest;
  std::printf("\nresident memory after the %s cases, MiB: anonymous (heap, stacks) | file pages (mappings, code)\n",
              SizeLabel(size).c_str());
  const char* const operations[] = {"insert, non-durable", "insert, durable", "insert, durable, journal=DELETE",
                                    "insert, WAL, synchronous=NORMAL", "read in order, warm", "read in order, cold",
                                    "look-up by index", "look-up by index, SQLite mmap", "look-up by index, cold"};
  for (const char* operation : operations) {
    for (const char* side : {"file", "SQLite"}) {
      const auto* passes = Find(figures, FigureKey(operation, size, side));
      // A last pass with zero anonymous bytes is skipped, taken as not measured.
      if (!passes || passes->empty() || passes->back().memory.anonBytes == 0) continue;
      const Memory& memory = passes->back().memory;
      // Operations whose name holds "cold" ran in a child process of their own, so their line is
      // labelled so. Every other line reports this process, which holds both sides and every size.
      const bool own = std::strstr(operation, "cold") != nullptr;
      std::printf("%-32s %-7s %8.1f | %8.1f   %s\n", operation, side, memory.anonBytes / (1 << 20),
                  memory.fileBytes / (1 << 20), own ? "(a process of its own)" : "(this process)");
    }
  }
}

}  // namespace

// Joins with "/": ("insert, durable", 10000, "file") gives "insert, durable/10000/file". Every
// lookup must build its key the same way.
std::string FigureKey(const std::string& operation, int size, const std::string& side) {
  return operation + "/" + std::to_string(size) + "/" + side;
}

std::string SizeLabel(int size) {
  // Sizes from a million up print in whole millions, others in whole thousands, truncated. For
  // example, 1500000 gives "1M", 100000 gives "100k" and 500 gives "0k".
  return size >= 1000000 ? std::to_string(size / 1000000) + "M" : std::to_string(size / 1000) + "k";
}

void PrintTables(const Figures& figures, const CountedWrites& counted, const TableSetup& setup) {
  // Blocks times 4 gives KiB, since each block is 4096 bytes. SQLite's negative cache_size gives
  // its cache in KiB, so the same number prints twice.
  std::printf("\ncaches: file %zu blocks x 4096 bytes = %zu KiB per process, other reads through a mapping of the "
              "file; SQLite cache_size=-%d (%d KiB), pages of 4096, other reads through read calls\n",
              CBlockStorage::kLastingBlocks, CBlockStorage::kLastingBlocks * 4, kSqliteCacheKiB, kSqliteCacheKiB);
  std::printf("SQLite in WAL mode but for the journal=DELETE line (rollback journal, a file of its own).\n"
              "That line and the synchronous=NORMAL one (a file of its own; it may lose its last commits on\n"
              "power loss) have the file figures of the durable insert. Look-ups: %d at random over the records\n"
              "of the size; the SQLite mmap line reads through a mapping (mmap_size %.0f MiB at the last size) and\n"
              "has the file figures of the look-ups.\n",
              setup.lookUps, setup.sqliteMapped / (1 << 20));
  std::printf("%d passes; each case runs its sides one after the other in every pass, the side that starts\n"
              "moving on by one each pass. Times: medians over the passes; ratio: the median of the passes'\n"
              "ratios, and their range; cpu: of the processor time (user and system) the case's processes took\n",
              setup.passes);
  std::printf("per record: system calls, KiB read, KiB written (all processes of the case)\n\n");
  // The tables print in a fixed order: the times table first, since the cold look-up notes it
  // prints are referred to by the fetches table after it.
  PrintTimes(figures, setup);
  PrintFetches(figures, setup);
  PrintWrites(figures, counted, setup);
  PrintMemory(figures, setup);
}

}  // namespace storage_bench
