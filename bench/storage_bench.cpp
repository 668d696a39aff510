// SMS records through IDataBase in accounts of the database file, and the same workloads
// in SQLite (WAL, one table per account), side by side in one run. The in-process cases
// run at three sizes, 10,000, 100,000 and 1,000,000 records:
//   insert      the size's records in transactions of 1,000, each pass into new files of
//               its own (removed after it): non-durable (Lock(kReload)/Unlock(kReload) against
//               synchronous=OFF, and against WAL with synchronous=NORMAL, which makes the same
//               promise: a consistent file after a power cut, its last commits possibly lost)
//               and durable (Lock(kWrite)/Unlock(kWrite), which flushes to the disk,
//               against synchronous=FULL, both in WAL and with the rollback journal:
//               journal_mode=DELETE); for information, SQLite in WAL with
//               synchronous=NORMAL, which may lose its last commits on power loss
//   durable, 1 record per scope
//               1,000 lock scopes (transactions) of one record each, durable, in the size's
//               files, which hold the size's records
//   read        every record in order, every field: warm (this process, caches filled)
//               and cold (a fresh process that opens the file first)
//   look-up     100,000 records by random index, every field; SQLite inside one read
//               transaction, reading through read calls and, on another connection,
//               through a mapping of the whole file (mmap_size at least its size, after a
//               checkpoint)
//   look-up, cold  the same look-ups, each side in a fresh process on files the page cache
//               holds nothing of (this process lets go of them first); its note gives the
//               open's time and what the device read, for the open and in all
// The read and look-up cases use the size's files, filled once before the cases (a
// database file with two accounts, SQLite's file with two tables, in a folder per size).
// At 100,000 records, in that size's files (new accounts and tables each pass):
//   two processes  a writer appends 20 batches of 1,000 under Lock(kWrite)/Unlock(kWrite) while a
//               reader in another process loops Lock(kReload), reads and checks every field of
//               the last 100 records, Unlock(kReload); SQLite: the same with WAL, two processes.
//               Both pause briefly between batches and loops, so that each gets the
//               account mutex, which is not fair; the lines are the times inside them. The
//               reader's time is split: its wait for the lock (Lock(kReload); SQLite's BEGIN, as
//               a WAL reader waits for no writer) and its work (reading and checking)
//   two accounts   two processes write 20,000 records each to two accounts of one file at
//               once; SQLite: two tables of one file. The time runs from the writers' start
//               to the end of both; its note splits each writer's run into its open (up to
//               its first batch) and its batches, with the longest batch
// Files of many accounts (1 to 1,000: open, close, a cold open, two writers on a new file
// and on one that holds much already) have a table of their own (storage_bench_accounts.h).
// Every case runs several passes (VANTYX_BENCH_PASSES, 5 unless set); in each pass its
// sides run one after the other, the side that starts moving on by one each pass, so that
// a change of the machine's load falls on every side alike. The closing table gives the
// median over the passes and the range of the ratios; beside it, per durable scope, the
// bytes each side wrote to its log and in place and its syncs, counted under the engine's
// file seam and under SQLite's VFS (bench/io_counts.h) in one more pass of the durable
// cases, untimed, so that the timed passes run without the counting layers.
// Before the cases, each side inserts a few batches into files of its own that are then
// removed, so that neither pays the first touches of a fresh process (heap, code) inside a
// case. Caches are matched (2 MiB each) and printed; beyond its cache the database file
// reads through a mapping of the file (the kernel's cache of it), SQLite through reads.
// Beside each time: system calls and bytes read and written per record, from
// /proc/<pid>/io. The same program, started with "--child ROLE ...", plays the other
// processes. --benchmark_filter picks cases and sizes (e.g. 'Insert.*/10000').
// Every in-process case gives the process's resident memory after it: RssAnon (heap and
// stacks) apart from RssFile (file pages: the mappings, the program's own code); the
// process holds both sides and every size's files. The cold reads, each in a process of
// their own, give the memory of one side alone.
// At the end, beside the file sizes, where each size's database file spends its bytes
// (storage_space.h): head blocks, block indexes and data of every kind of stream, free and
// unreached blocks, and what the record tables' texts take as UTF-16 against UTF-8.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/io_counts.h"
#include "bench/side_by_side.h"
#include "bench/storage_bench_accounts.h"
#include "bench/storage_bench_children.h"
#include "bench/storage_bench_figures.h"
#include "bench/storage_bench_sides.h"
#include "bench/storage_space.h"
#include "platform/base/convert.h"
#include "storage/service/service_storage_manager.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;
using namespace storage_bench;

constexpr int kSizes[] = {10000, 100000, 1000000};
constexpr int kLiveSize = 100000;   // the size whose files the two-process cases use
constexpr int kSmallScopes = 1000;  // durable scopes of one record
const char16_t* const kDurableAccount = u"durable@example.com";

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string g_root;  // VANTYX_ROOT of every process of the run
Figures g_figures;
CountedWrites g_counted;
int g_passes = 5;
double g_sqliteMapped = 0;  // the mapping the last mapped connection took, for the table

Figure& Keep(const std::string& operation, int size, const std::string& side, double ms, const Io& io,
             double records) {
  Figure& figure = g_figures[FigureKey(operation, size, side)].emplace_back();
  figure.ms = ms;
  figure.io = io;
  figure.records = records;
  figure.memory = ReadMemory();
  return figure;
}

// The process's resident memory after the case, as counters.
void CountMemory(benchmark::State& state, const Memory& memory) {
  state.counters["RssAnon"] = benchmark::Counter(memory.anonBytes, benchmark::Counter::kDefaults,
                                                 benchmark::Counter::kIs1024);
  state.counters["RssFile"] = benchmark::Counter(memory.fileBytes, benchmark::Counter::kDefaults,
                                                 benchmark::Counter::kIs1024);
}
void CountMemory(benchmark::State& state) { CountMemory(state, ReadMemory()); }

using bench::RunSides;

// The files of one size: a database file with two accounts, and SQLite's, filled once.
struct SizeCase {
  std::string folder;
  DataBaseFile file;
  sqlite3* sqlite = nullptr;
};

std::map<int, SizeCase> g_cases;

// Fails the run unless each side holds `expected` records.
void ExpectCount(const std::string& what, int file, int sqlite, int expected) {
  if (file != expected)
    Fail(what + ": the database file holds " + std::to_string(file) + " of " + std::to_string(expected));
  if (sqlite != expected) Fail(what + ": SQLite holds " + std::to_string(sqlite) + " of " + std::to_string(expected));
}
void ExpectCount(const std::string& what, int count, int expected) {
  if (count != expected) Fail(what + ": " + std::to_string(count) + " records of " + std::to_string(expected));
}

SizeCase& Case(int size) {
  SizeCase& c = g_cases[size];
  if (!c.folder.empty()) return c;
  c.folder = g_root + "/" + SizeLabel(size);
  std::filesystem::create_directories(c.folder);
  c.file.Open(c.folder, true);
  c.file.AddAccount(kAccount);
  c.file.AddAccount(kDurableAccount);
  ComPtr<IServiceStorage> account = c.file.Account(kAccount);
  for (int first = 0; first < size; first += kBatch) AppendBatch(account.Get(), first, StorageLockMode::kReload);
  c.sqlite = OpenSqlite(SqlitePath(c.folder), "OFF");
  CreateSqliteTable(c.sqlite, "sms");
  CreateSqliteTable(c.sqlite, "sms_durable");
  sqlite3_stmt* insert = Prepare(c.sqlite, "INSERT INTO sms VALUES(?,?,?,?,?,?,?,?)");
  for (int first = 0; first < size; first += kBatch) SqliteBatch(c.sqlite, insert, first);
  sqlite3_finalize(insert);
  ExpectCount("the files of " + SizeLabel(size), RecordCount(account.Get()), SqliteRowCount(c.sqlite, "sms"), size);
  return c;
}

int Size(const benchmark::State& state) { return int(state.range(0)); }

// A folder of its own for one pass of one side, removed with what it holds.
class PassFolder {
 public:
  PassFolder(const std::string& name, int size, int pass)
      : m_path(g_root + "/" + name + "-" + SizeLabel(size) + "-" + std::to_string(pass)) {
    std::filesystem::create_directories(m_path);
  }
  ~PassFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A few batches on each side in a folder of their own, removed afterwards.
void WarmUp() {
  const PassFolder folder("warm-up", 0, 0);
  {
    DataBaseFile file;
    file.Open(folder.Path(), true);
    file.AddAccount(kAccount);
    ComPtr<IServiceStorage> account = file.Account(kAccount);
    for (int first = 0; first < 3 * kBatch; first += kBatch)
      AppendBatch(account.Get(), first, StorageLockMode::kReload);
  }
  sqlite3* db = OpenSqlite(SqlitePath(folder.Path()), "OFF");
  CreateSqliteTable(db, "sms");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO sms VALUES(?,?,?,?,?,?,?,?)");
  for (int first = 0; first < 3 * kBatch; first += kBatch) SqliteBatch(db, insert, first);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// ---- In-process benchmarks ----

// What a side wrote in the counting pass of its case.
void KeepCounted(const std::string& operation, int size, const std::string& side, const WriteCounts& written,
                 double scopes) {
  g_counted[FigureKey(operation, size, side)] = {written, scopes};
}

// What the device under `folder` wrote since `before`: as it stands, and once `files` (the
// database, its log, ...) are synced (what the kernel still held of them); and the log's length.
void KeepDevice(Figure& figure, const std::string& folder, const DeviceCounts& before,
                const std::vector<std::string>& files) {
  figure.device = ReadDeviceCounts(folder) - before;
  figure.logLength = FileSize(files[1]);
  SyncFiles(files);
  figure.deviceSynced = ReadDeviceCounts(folder) - before;
}

std::vector<std::string> FileSideFiles(const std::string& folder) {
  return {DataBasePath(folder), DataBasePath(folder) + "-redo"};
}
std::vector<std::string> SqliteSideFiles(const std::string& folder) {
  return {SqlitePath(folder), SqlitePath(folder) + "-wal", SqlitePath(folder) + "-journal"};
}

// The size's records into a new database file, in scopes of kBatch. `counting`: the
// untimed counting pass (under a CountingWrites), which keeps the writes, not the time.
void InsertDataBase(int size, int pass, StorageLockMode mode, const std::string& operation, bool counting = false) {
  const PassFolder folder("insert-file", size, pass);
  DataBaseFile file;
  file.Open(folder.Path(), true);
  file.AddAccount(kAccount);
  {
    ComPtr<IServiceStorage> account = file.Account(kAccount);
    const Io before = ReadIo();
    const WriteCounts written = EngineWrites();
    const DeviceCounts device = ReadDeviceCounts(folder.Path());
    const auto start = Clock::now();
    for (int first = 0; first < size; first += kBatch) AppendBatch(account.Get(), first, mode);
    const double ms = Since(start);
    if (counting) KeepCounted(operation, size, "file", EngineWrites() - written, double(size / kBatch));
    else KeepDevice(Keep(operation, size, "file", ms, ReadIo() - before, size), folder.Path(), device,
                    FileSideFiles(folder.Path()));
    ExpectCount(operation + ", file", RecordCount(account.Get()), size);
  }
  file.manager = nullptr;
}

// The size's records into a new SQLite file, in transactions of kBatch.
void InsertSqlite(int size, int pass, const char* synchronous, const char* journal, const std::string& operation,
                  bool counting = false) {
  const PassFolder folder("insert-sqlite", size, pass);
  sqlite3* db = OpenSqlite(SqlitePath(folder.Path()), synchronous, journal);
  CreateSqliteTable(db, "sms");
  const Io before = ReadIo();
  const WriteCounts written = SqliteWrites();
  const DeviceCounts device = ReadDeviceCounts(folder.Path());
  const auto start = Clock::now();
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO sms VALUES(?,?,?,?,?,?,?,?)");
  for (int first = 0; first < size; first += kBatch) SqliteBatch(db, insert, first);
  sqlite3_finalize(insert);
  const double ms = Since(start);
  if (counting) KeepCounted(operation, size, "SQLite", SqliteWrites() - written, double(size / kBatch));
  else KeepDevice(Keep(operation, size, "SQLite", ms, ReadIo() - before, size), folder.Path(), device,
                  SqliteSideFiles(folder.Path()));
  ExpectCount(operation + ", SQLite", SqliteRowCount(db, "sms"), size);
  sqlite3_close(db);
}

void BM_InsertNonDurable(benchmark::State& state) {
  const int size = Size(state);
  int pass = 0;
  for (auto _ : state) {
    RunSides(pass, {[&] { InsertDataBase(size, pass, StorageLockMode::kReload, "insert, non-durable"); },
                    [&] { InsertSqlite(size, pass, "OFF", "WAL", "insert, non-durable"); },
                    [&] { InsertSqlite(size, pass, "NORMAL", "WAL", "insert, non-durable, WAL+NORMAL"); }});
    ++pass;
  }
  CountMemory(state);
}

// One more pass of the sides, untimed, under the counting layers.
void CountingPass(int pass, const std::vector<std::function<void()>>& sides) {
  const CountingWrites counting;
  RunSides(pass, sides);
}

void BM_InsertDurable(benchmark::State& state) {
  const int size = Size(state);
  int pass = 0;
  auto sides = [&](bool counting) -> std::vector<std::function<void()>> {
    return {[&, counting] { InsertDataBase(size, pass, StorageLockMode::kWrite, "insert, durable", counting); },
            [&, counting] { InsertSqlite(size, pass, "FULL", "WAL", "insert, durable", counting); },
            [&, counting] { InsertSqlite(size, pass, "FULL", "DELETE", "insert, durable, journal=DELETE", counting); },
            [&, counting] { InsertSqlite(size, pass, "NORMAL", "WAL", "insert, WAL, synchronous=NORMAL", counting); }};
  };
  for (auto _ : state) {
    RunSides(pass, sides(false));
    ++pass;
  }
  CountingPass(pass, sides(true));  // after the loop: outside the case's time
  CountMemory(state);
}

// kSmallScopes durable scopes of one record each, on top of the size's records.
void BM_InsertDurableSmall(benchmark::State& state) {
  const int size = Size(state);
  SizeCase& files = Case(size);
  const std::string operation = "insert, durable, 1 record per scope";
  int pass = 0;
  auto sides = [&](bool counting) -> std::vector<std::function<void()>> {
    auto file = [&, counting] {
      const int first = pass * kSmallScopes;
      ComPtr<IServiceStorage> account = files.file.Account(kDurableAccount);
      const int held = RecordCount(account.Get());
      const Io before = ReadIo();
      const WriteCounts written = EngineWrites();
      const DeviceCounts device = ReadDeviceCounts(files.folder);
      const auto start = Clock::now();
      for (int i = first; i < first + kSmallScopes; ++i) AppendBatch(account.Get(), i, StorageLockMode::kWrite, 1);
      const double ms = Since(start);
      if (counting) KeepCounted(operation, size, "file", EngineWrites() - written, kSmallScopes);
      else KeepDevice(Keep(operation, size, "file", ms, ReadIo() - before, kSmallScopes), files.folder, device,
                      FileSideFiles(files.folder));
      ExpectCount(operation + ", file", RecordCount(account.Get()), held + kSmallScopes);
    };
    auto sqlite = [&, counting] {
      const int first = pass * kSmallScopes;
      sqlite3* db = OpenSqlite(SqlitePath(files.folder), "FULL");
      sqlite3_stmt* insert = Prepare(db, "INSERT INTO sms_durable VALUES(?,?,?,?,?,?,?,?)");
      const int held = SqliteRowCount(db, "sms_durable");
      const Io before = ReadIo();
      const WriteCounts written = SqliteWrites();
      const DeviceCounts device = ReadDeviceCounts(files.folder);
      const auto start = Clock::now();
      for (int i = first; i < first + kSmallScopes; ++i) SqliteBatch(db, insert, i, 1);
      const double ms = Since(start);
      if (counting) KeepCounted(operation, size, "SQLite", SqliteWrites() - written, kSmallScopes);
      else KeepDevice(Keep(operation, size, "SQLite", ms, ReadIo() - before, kSmallScopes), files.folder, device,
                      SqliteSideFiles(files.folder));
      ExpectCount(operation + ", SQLite", SqliteRowCount(db, "sms_durable"), held + kSmallScopes);
      sqlite3_finalize(insert);
      sqlite3_close(db);
    };
    return {file, sqlite};
  };
  for (auto _ : state) {
    RunSides(pass, sides(false));
    ++pass;
  }
  CountingPass(pass, sides(true));  // after the loop: outside the case's time
  CountMemory(state);
}

void BM_ReadWarm(benchmark::State& state) {
  const int size = Size(state);
  SizeCase& files = Case(size);
  ComPtr<IServiceStorage> account = files.file.Account(kAccount);
  DWORD count = 0;
  int rows = 0;
  ReadAllInOrder(account.Get(), &count);  // fills the caches
  SqliteReadAll(files.sqlite, &rows);
  int pass = 0;
  for (auto _ : state) {
    auto file = [&] {
      const Io before = ReadIo();
      const auto start = Clock::now();
      benchmark::DoNotOptimize(ReadAllInOrder(account.Get(), &count));
      Keep("read in order, warm", size, "file", Since(start), ReadIo() - before, count);
      ExpectCount("read in order, warm, file", int(count), size);
    };
    auto sqlite = [&] {
      const Io before = ReadIo();
      const auto start = Clock::now();
      benchmark::DoNotOptimize(SqliteReadAll(files.sqlite, &rows));
      Keep("read in order, warm", size, "SQLite", Since(start), ReadIo() - before, rows);
      ExpectCount("read in order, warm, SQLite", rows, size);
    };
    RunSides(pass++, {file, sqlite});
  }
  CountMemory(state);
}

void LookUpDataBase(int size, const std::vector<int>& order) {
  ComPtr<IServiceStorage> account = Case(size).file.Account(kAccount);
  const Io before = ReadIo();
  const auto start = Clock::now();
  benchmark::DoNotOptimize(LookUpRecords(account.Get(), order));
  Keep("look-up by index", size, "file", Since(start), ReadIo() - before, kLookUps);
}

void LookUpSqlite(int size, const std::vector<int>& order, sqlite3* db, const std::string& operation) {
  const Io before = ReadIo();
  const auto start = Clock::now();
  benchmark::DoNotOptimize(SqliteLookUp(db, order));
  Keep(operation, size, "SQLite", Since(start), ReadIo() - before, kLookUps);
}

void BM_LookUp(benchmark::State& state) {
  const int size = Size(state);
  const std::vector<int> order = LookUpOrder(size);
  SizeCase& files = Case(size);
  int64_t mapped = 0;
  sqlite3* mappedDb = OpenSqliteMapped(SqlitePath(files.folder), &mapped);
  g_sqliteMapped = double(mapped);
  int pass = 0;
  for (auto _ : state) {
    RunSides(pass++, {[&] { LookUpDataBase(size, order); },
                      [&] { LookUpSqlite(size, order, files.sqlite, "look-up by index"); },
                      [&] { LookUpSqlite(size, order, mappedDb, "look-up by index, SQLite mmap"); }});
  }
  sqlite3_close(mappedDb);
  CountMemory(state);
}

std::string Side(const std::string& kind) { return kind == "file" ? "file" : "SQLite"; }

void BM_ReadCold(benchmark::State& state) {
  const int size = Size(state);
  const std::string folder = Case(size).folder;
  int pass = 0;
  for (auto _ : state) {
    std::vector<std::function<void()>> sides;
    for (const char* kind : {"file", "sqlite"}) {
      sides.push_back([&, kind] {
        auto child = StartChild(g_root, "cold-read", folder, {kind});
        g_figures[FigureKey("read in order, cold", size, Side(kind))].push_back(
            Collect(child, std::string("read in order, cold, ") + kind, size));
      });
    }
    RunSides(pass++, sides);
  }
  CountMemory(state, g_figures[FigureKey("read in order, cold", size, "file")].back().memory);
}

// The look-ups in a fresh process each, on files the page cache holds nothing of: this
// process lets go of the size's files first (its mappings would keep their pages), and each
// child drops what the kernel still caches of the folder's files before its time starts.
void BM_LookUpCold(benchmark::State& state) {
  const int size = Size(state);
  SizeCase& files = Case(size);
  files.file.manager = nullptr;
  sqlite3_close(files.sqlite);
  int pass = 0;
  for (auto _ : state) {
    std::vector<std::function<void()>> sides;
    for (const char* kind : {"file", "sqlite", "sqlite-mmap"}) {
      sides.push_back([&, kind] {
        auto child = StartChild(g_root, "cold-look-up", files.folder, {kind, std::to_string(size)});
        const std::string operation =
            std::string("look-up by index, cold") + (std::string(kind) == "sqlite-mmap" ? ", SQLite mmap" : "");
        g_figures[FigureKey(operation, size, Side(kind))].push_back(Collect(child, operation + ", " + kind, kLookUps));
      });
    }
    RunSides(pass++, sides);
  }
  files.file.Open(files.folder, false);
  files.sqlite = OpenSqlite(SqlitePath(files.folder), "OFF");
}

// A writer and a reader in two processes, on an account (table) new to each pass; the
// writer's time is the figure, the reader's loops its note.
void BM_TwoProcesses(benchmark::State& state) {
  SizeCase& files = Case(kLiveSize);
  const int records = kLiveBatches * kBatch;
  int pass = 0;
  for (auto _ : state) {
    const std::string live = "live" + std::to_string(pass);
    std::vector<std::function<void()>> sides;
    for (const char* kind : {"file", "sqlite"}) {
      sides.push_back([&, kind] {
        if (Side(kind) == "file") files.file.AddAccount(platform::Utf8ToUtf16(live).c_str());
        else CreateSqliteTable(files.sqlite, live);
        auto reader = StartChild(g_root, "reader", files.folder, {kind, live});
        auto writer = StartChild(g_root, "paced-writer", files.folder, {kind, live});
        const std::string what = "two processes, " + std::string(kind);
        const Figure written = Collect(writer, what + ", writer", records);
        reader.CloseInput();  // the writer has ended
        const Figure read = Collect(reader, what + ", reader", -1);
        const int held = Side(kind) == "file"
                             ? RecordCount(files.file.Account(platform::Utf8ToUtf16(live).c_str()).Get())
                             : SqliteRowCount(files.sqlite, live);
        ExpectCount(what, held, records);
        g_figures[FigureKey("two processes, writer", records, Side(kind))].push_back(written);
        g_figures[FigureKey("two processes, reader", records, Side(kind))].push_back(read);
        Figure wait = read;
        wait.ms = read.waitMs;
        wait.io = Io{};
        g_figures[FigureKey("two processes, reader lock wait", records, Side(kind))].push_back(wait);
      });
    }
    RunSides(pass++, sides);
  }
}

// Two writers of two accounts (tables) at once, on a database new to each pass that holds
// those two alone, so that every pass, and every run whatever ran before it, starts alike
// (a writer's open loads every account of the file); the figure is the time from the
// writers' start until both are done.
void BM_TwoAccounts(benchmark::State& state) {
  const std::string a = "two_a", b = "two_b";
  const int records = kLiveBatches * kBatch;
  int pass = 0;
  for (auto _ : state) {
    const int thisPass = pass++;
    std::vector<std::function<void()>> sides;
    for (const char* kind : {"file", "sqlite"}) {
      sides.push_back([&, kind] {
        const bool fileSide = Side(kind) == "file";
        const PassFolder folder(std::string("two-accounts-") + kind, 0, thisPass);
        DataBaseFile file;
        sqlite3* sqlite = nullptr;
        if (fileSide) file.Open(folder.Path(), true);
        else sqlite = OpenSqlite(SqlitePath(folder.Path()), "OFF");
        for (const std::string& name : {a, b}) {
          if (fileSide) file.AddAccount(platform::Utf8ToUtf16(name).c_str());
          else CreateSqliteTable(sqlite, name);
        }
        const auto start = Clock::now();
        auto first = StartChild(g_root, "writer", folder.Path(), {kind, a});
        auto second = StartChild(g_root, "writer", folder.Path(), {kind, b});
        const std::string what = "two accounts, " + std::string(kind);
        Figure one = Collect(first, what + ", writer of " + a, records);
        Figure two = Collect(second, what + ", writer of " + b, records);
        Figure both;
        both.ms = Since(start);
        for (const std::string& name : {a, b}) {
          const int held = fileSide ? RecordCount(file.Account(platform::Utf8ToUtf16(name).c_str()).Get())
                                    : SqliteRowCount(sqlite, name);
          ExpectCount(what + ", " + name, held, records);
        }
        both.io = {one.io.syscalls + two.io.syscalls,       one.io.readBytes + two.io.readBytes,
                   one.io.writtenBytes + two.io.writtenBytes, one.io.cpuMs + two.io.cpuMs,
                   one.io.fetches + two.io.fetches,           one.io.majorFaults + two.io.majorFaults};
        both.records = one.records + two.records;
        both.note = one.note + "; " + two.note;
        g_figures[FigureKey("two accounts, two writers", 2 * records, Side(kind))].push_back(both);
        if (sqlite) sqlite3_close(sqlite);
        file.manager = nullptr;
      });
    }
    RunSides(thisPass, sides);
  }
}

void Register(const char* name, void (*function)(benchmark::State&), bool sized) {
  benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(name, function);
  if (sized) registered->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
  registered->Iterations(g_passes)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  if (IsChild(argc, argv)) return RunChild(argc, argv);
  // Removed on every way out, a failed check's exit among them.
  static const testing_support::TempRoot root;
  g_root = root.Path();
  g_passes = bench::Passes();
  benchmark::Initialize(&argc, argv);
  Register("BM_InsertNonDurable", BM_InsertNonDurable, true);
  Register("BM_InsertDurable", BM_InsertDurable, true);
  Register("BM_InsertDurableSmall", BM_InsertDurableSmall, true);
  Register("BM_ReadWarm", BM_ReadWarm, true);
  Register("BM_ReadCold", BM_ReadCold, true);
  Register("BM_LookUp", BM_LookUp, true);
  Register("BM_LookUpCold", BM_LookUpCold, true);
  Register("BM_TwoProcesses", BM_TwoProcesses, false);
  Register("BM_TwoAccounts", BM_TwoAccounts, false);
  RegisterAccountCases(g_root, g_passes);
  WarmUp();
  benchmark::RunSpecifiedBenchmarks();
  TableSetup setup;
  setup.sizes.assign(std::begin(kSizes), std::end(kSizes));
  setup.sizes.push_back(kLiveBatches * kBatch);
  setup.sizes.push_back(2 * kLiveBatches * kBatch);
  setup.largest = kSizes[std::size(kSizes) - 1];
  setup.liveRecords = kLiveBatches * kBatch;
  setup.lookUps = kLookUps;
  setup.sqliteMapped = g_sqliteMapped;
  setup.passes = g_passes;
  PrintTables(g_figures, g_counted, setup);
  PrintAccountTable();
  std::printf("\n");
  for (auto& [size, files] : g_cases) {
    files.file.manager = nullptr;
    sqlite3_close(files.sqlite);
    std::printf("file sizes at %s (the read and look-up files): VantyxStorage.db %.0f bytes, SQLite %.0f bytes "
                "(with its WAL %.0f)\n",
                SizeLabel(size).c_str(), FileSize(DataBasePath(files.folder)), FileSize(SqlitePath(files.folder)),
                FileSize(SqlitePath(files.folder)) + FileSize(SqlitePath(files.folder) + "-wal"));
    PrintSpace(DataBasePath(files.folder));
  }
  benchmark::Shutdown();
  return 0;
}
