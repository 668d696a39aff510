// SMS records through IDataBase in accounts of the database file, and the same workloads
// in SQLite (WAL, one table per account), side by side in one run. The in-process cases
// run at three sizes, 10,000, 100,000 and 1,000,000 records, each size in a folder (a
// database file and SQLite files) of its own:
//   insert      the size's records in transactions of 1,000: non-durable (Lock(4)/Unlock(4)
//               against synchronous=OFF) and durable (Lock(6)/Unlock(6), which flushes to
//               the disk, against synchronous=FULL, both in WAL and, in a file of its own,
//               with the rollback journal: journal_mode=DELETE); for information, SQLite
//               in WAL with synchronous=NORMAL, in a file of its own, which may lose its
//               last commits on power loss
//   read        every record in order, every field: warm (this process, caches filled)
//               and cold (a fresh process that opens the file first)
//   look-up     100,000 records by random index, every field; SQLite inside one read
//               transaction, reading through read calls and, on another connection,
//               through a mapping of the whole file (mmap_size at least its size, after a
//               checkpoint)
// At 100,000 records, in that size's files:
//   two processes  a writer appends 20 batches of 1,000 under Lock(6)/Unlock(6) while a
//               reader in another process loops Lock(4), reads and checks every field of
//               the last 100 records, Unlock(4); SQLite: the same with WAL, two processes.
//               Both pause briefly between batches and loops, so that each gets the
//               account mutex, which is not fair; the lines are the times inside them. The
//               reader's time is split: its wait for the lock (Lock(4); SQLite's BEGIN, as
//               a WAL reader waits for no writer) and its work (reading and checking)
//   two accounts   two processes write 20,000 records each to two accounts of one file at
//               once; SQLite: two tables of one file
// Before the cases, each side inserts a few batches into files of its own that are then
// removed, so that neither pays the first touches of a fresh process (heap, code) inside a
// case. Caches are matched (2 MiB each) and printed; beyond its cache the database file
// reads through a mapping of the file (the kernel's cache of it), SQLite through reads. Beside each time: system calls and bytes
// read and written per record, from /proc/<pid>/io. The same program, started with
// "--child ROLE ...", plays the other processes. --benchmark_filter picks cases and sizes
// (e.g. 'Insert.*/10000/').
// Every in-process case gives the process's resident memory after it as counters: RssAnon
// (heap and stacks) apart from RssFile (file pages: the mappings, the program's code); the
// process holds both sides and every size's files. The cold reads, each in a process of
// its own, give the memory of one side alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/convert.h"
#include "storage/engine/block_storage.h"
#include "storage/service/service_storage_manager.h"
#include "bench/storage_bench_sides.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;
using namespace storage_bench;

constexpr int kSizes[] = {10000, 100000, 1000000};
constexpr int kLiveSize = 100000;   // the size whose files the two-process cases use
constexpr int kLookUps = 100000;
constexpr int kLiveBatches = 20;   // two-process and two-account cases
constexpr int kReaderWindow = 100;  // records the reader checks per loop
const char16_t* const kAccount = u"bench@example.com";
const char16_t* const kDurableAccount = u"durable@example.com";

std::vector<int> LookupOrder(int records) {
  std::vector<int> order(kLookUps);
  std::mt19937 random(12345);
  for (int& index : order) index = int(random() % records);
  return order;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- What a process asked of the kernel ----

// One line of the closing table: a time and, per record, the kernel work.
struct Figure {
  double ms = 0;
  Io io;
  double records = 0;
  double waitMs = 0;  // a reader's wait for its lock, apart from ms
  double wallMs = 0;  // a reader's whole run, pauses included
  Memory memory;      // of the process, after the case
  std::string note;
};

std::string g_root;  // VANTYX_ROOT of every process of the run
std::map<std::string, Figure> g_figures;  // "operation/size/side"

std::string FigureKey(const std::string& operation, int size, const std::string& side) {
  return operation + "/" + std::to_string(size) + "/" + side;
}

void Keep(const std::string& operation, int size, const std::string& side, double ms, const Io& io, double records) {
  Figure& figure = g_figures[FigureKey(operation, size, side)];
  figure.ms = ms;
  figure.io = io;
  figure.records = records;
  figure.memory = ReadMemory();
}

// The process's resident memory after the case, as counters.
void CountMemory(benchmark::State& state, const Memory& memory) {
  state.counters["RssAnon"] = benchmark::Counter(memory.anonBytes, benchmark::Counter::kDefaults,
                                                 benchmark::Counter::kIs1024);
  state.counters["RssFile"] = benchmark::Counter(memory.fileBytes, benchmark::Counter::kDefaults,
                                                 benchmark::Counter::kIs1024);
}
void CountMemory(benchmark::State& state) { CountMemory(state, ReadMemory()); }

std::string SizeLabel(int size) {
  return size >= 1000000 ? std::to_string(size / 1000000) + "M" : std::to_string(size / 1000) + "k";
}

// The files of one size: a database file with two accounts, and SQLite's.
struct SizeCase {
  std::string folder;
  DataBaseFile file;
  sqlite3* sqlite = nullptr;
};

std::map<int, SizeCase> g_cases;

SizeCase& Case(int size) {
  SizeCase& c = g_cases[size];
  if (!c.folder.empty()) return c;
  c.folder = g_root + "/" + SizeLabel(size);
  std::filesystem::create_directories(c.folder);
  c.file.Open(c.folder, true);
  c.file.AddAccount(kAccount);
  c.file.AddAccount(kDurableAccount);
  c.sqlite = OpenSqlite(SqlitePath(c.folder), "OFF");
  return c;
}

int Size(const benchmark::State& state) { return int(state.range(0)); }

// A few batches on each side in a folder of their own, removed afterwards.
void WarmUp() {
  const std::string folder = g_root + "/warm-up";
  std::filesystem::create_directories(folder);
  {
    DataBaseFile file;
    file.Open(folder, true);
    file.AddAccount(kAccount);
    ComPtr<IServiceStorage> account = file.Account(kAccount);
    for (int first = 0; first < 3 * kBatch; first += kBatch) AppendBatch(account.Get(), first, 4);
  }
  sqlite3* db = OpenSqlite(SqlitePath(folder), "OFF");
  CreateSqliteTable(db, "sms");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO sms VALUES(?,?,?,?,?,?,?,?)");
  for (int first = 0; first < 3 * kBatch; first += kBatch) SqliteBatch(db, insert, first);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// ---- In-process benchmarks ----

void InsertDataBase(benchmark::State& state, const char16_t* account, DWORD flags, const std::string& operation) {
  const int size = Size(state);
  ComPtr<IServiceStorage> storage = Case(size).file.Account(account);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    for (int first = 0; first < size; first += kBatch) AppendBatch(storage.Get(), first, flags);
    Keep(operation, size, "file", Since(start), ReadIo() - before, size);
  }
  CountMemory(state);
}

void InsertSqlite(benchmark::State& state, sqlite3* db, const char* synchronous, const std::string& table,
                  const std::string& operation) {
  const int size = Size(state);
  sqlite3_exec(db, ("PRAGMA synchronous=" + std::string(synchronous)).c_str(), nullptr, nullptr, nullptr);
  CreateSqliteTable(db, table);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO " + table + " VALUES(?,?,?,?,?,?,?,?)");
    for (int first = 0; first < size; first += kBatch) SqliteBatch(db, insert, first);
    sqlite3_finalize(insert);
    Keep(operation, size, "SQLite", Since(start), ReadIo() - before, size);
  }
  CountMemory(state);
}

void BM_InsertNonDurable_DataBase(benchmark::State& state) {
  InsertDataBase(state, kAccount, 4, "insert, non-durable");
}
void BM_InsertNonDurable_SQLite(benchmark::State& state) {
  InsertSqlite(state, Case(Size(state)).sqlite, "OFF", "sms", "insert, non-durable");
}
void BM_InsertDurable_DataBase(benchmark::State& state) {
  InsertDataBase(state, kDurableAccount, 6, "insert, durable");
}
void BM_InsertDurable_SQLite(benchmark::State& state) {
  InsertSqlite(state, Case(Size(state)).sqlite, "FULL", "sms_durable", "insert, durable");
}
void BM_InsertDurable_SQLiteRollback(benchmark::State& state) {
  sqlite3* db = OpenSqlite(SqliteRollbackPath(Case(Size(state)).folder), "FULL", "DELETE");
  InsertSqlite(state, db, "FULL", "sms_durable", "insert, durable, journal=DELETE");
  sqlite3_close(db);
}
// In a file of its own, so that the shared SQLite file, its WAL and its size are as without this line.
std::string SqliteNormalPath(const std::string& folder) { return folder + "/sms-normal.sqlite"; }
void BM_InsertDurable_SQLiteNormal(benchmark::State& state) {
  sqlite3* db = OpenSqlite(SqliteNormalPath(Case(Size(state)).folder), "NORMAL");
  InsertSqlite(state, db, "NORMAL", "sms_durable", "insert, WAL, synchronous=NORMAL");
  sqlite3_close(db);
}

void BM_ReadWarm_DataBase(benchmark::State& state) {
  const int size = Size(state);
  ComPtr<IServiceStorage> account = Case(size).file.Account(kAccount);
  DWORD count = 0;
  ReadAllInOrder(account.Get(), &count);  // fills the caches
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(ReadAllInOrder(account.Get(), &count));
    Keep("read in order, warm", size, "file", Since(start), ReadIo() - before, count);
    if (count != DWORD(size)) state.SkipWithError("record count");
  }
  CountMemory(state);
}

void BM_ReadWarm_SQLite(benchmark::State& state) {
  const int size = Size(state);
  sqlite3* db = Case(size).sqlite;
  int rows = 0;
  SqliteReadAll(db, &rows);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(SqliteReadAll(db, &rows));
    Keep("read in order, warm", size, "SQLite", Since(start), ReadIo() - before, rows);
    if (rows != size) state.SkipWithError("row count");
  }
  CountMemory(state);
}

void BM_LookUp_DataBase(benchmark::State& state) {
  const int size = Size(state);
  const std::vector<int> order = LookupOrder(size);
  ComPtr<IServiceStorage> account = Case(size).file.Account(kAccount);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    account->Lock(4);
    ComPtr<IDataBase> sms = SmsDataBase(account.Get());
    int64_t sum = 0;
    for (int index : order) {
      sms->MoveTo(DB_MOVE_BEGIN, LONG(index));
      sum += ReadCurrent(sms.Get());
    }
    account->Unlock(4);
    benchmark::DoNotOptimize(sum);
    Keep("look-up by index", size, "file", Since(start), ReadIo() - before, kLookUps);
  }
  CountMemory(state);
}

void LookUpSqlite(benchmark::State& state, sqlite3* db, const std::string& operation) {
  const int size = Size(state);
  const std::vector<int> order = LookupOrder(size);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = Prepare(db, "SELECT * FROM sms WHERE rowid=?");
    int64_t sum = 0;
    for (int index : order) {
      sqlite3_bind_int64(select, 1, index + 1);
      if (sqlite3_step(select) == SQLITE_ROW) sum += ReadRow(select);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(sum);
    Keep(operation, size, "SQLite", Since(start), ReadIo() - before, kLookUps);
  }
  CountMemory(state);
}

void BM_LookUp_SQLite(benchmark::State& state) {
  LookUpSqlite(state, Case(Size(state)).sqlite, "look-up by index");
}

int64_t g_sqliteMapped = 0;  // the mapping the last mapped connection took, for the table

void BM_LookUp_SQLiteMapped(benchmark::State& state) {
  sqlite3* db = OpenSqliteMapped(SqlitePath(Case(Size(state)).folder), &g_sqliteMapped);
  LookUpSqlite(state, db, "look-up by index, SQLite mmap");
  sqlite3_close(db);
}

// ---- Other processes ----
// A child answers one line: "<ms> <wait ms> <wall ms> <syscalls> <bytes read> <bytes written>
// <cpu ms> <records> <anonymous bytes> <file bytes> [note]".

std::string Report(double ms, const Io& io, double records, double waitMs = 0, double wallMs = 0,
                   const std::string& note = "") {
  const Memory memory = ReadMemory();
  std::ostringstream out;
  out << ms << ' ' << waitMs << ' ' << wallMs << ' ' << io.syscalls << ' ' << io.readBytes << ' ' << io.writtenBytes
      << ' ' << io.cpuMs << ' ' << records << ' ' << memory.anonBytes << ' ' << memory.fileBytes;
  if (!note.empty()) out << ' ' << note;
  return out.str();
}

Figure ParseReport(const std::string& line) {
  std::istringstream in(line);
  Figure figure;
  in >> figure.ms >> figure.waitMs >> figure.wallMs >> figure.io.syscalls >> figure.io.readBytes >>
      figure.io.writtenBytes >> figure.io.cpuMs >> figure.records >> figure.memory.anonBytes >> figure.memory.fileBytes;
  std::getline(in >> std::ws, figure.note);
  if (!in && figure.records == 0) figure.note = "child failed: " + line;
  return figure;
}

// Children get the run's root and the folder of the size's files.
testing_support::ChildProcess StartChild(const std::string& role, const std::string& folder,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> all{"--child", role, g_root, folder};
  all.insert(all.end(), args.begin(), args.end());
  return testing_support::ChildProcess::Start("storage_bench", all);
}

Figure Collect(testing_support::ChildProcess& child) {
  const Figure figure = ParseReport(child.ReadLine(std::chrono::minutes(10)).value_or("0 0 0 0 0 0 0 0 0 0 no answer"));
  child.Wait(std::chrono::minutes(1));
  return figure;
}

int ChildColdReadDataBase(const std::string& folder) {
  const Io before = ReadIo();
  const auto start = Clock::now();
  DataBaseFile file;
  file.Open(folder, false);
  DWORD count = 0;
  benchmark::DoNotOptimize(ReadAllInOrder(file.Account(kAccount).Get(), &count));
  std::printf("%s\n", Report(Since(start), ReadIo() - before, count).c_str());
  return 0;
}

int ChildColdReadSqlite(const std::string& folder) {
  const Io before = ReadIo();
  const auto start = Clock::now();
  sqlite3* db = OpenSqlite(SqlitePath(folder), "FULL");
  int rows = 0;
  benchmark::DoNotOptimize(SqliteReadAll(db, &rows));
  sqlite3_close(db);
  std::printf("%s\n", Report(Since(start), ReadIo() - before, rows).c_str());
  return 0;
}

// Appends kLiveBatches batches to the account (or table), durably. With `pause`, it waits
// briefly after each batch so that a reader waiting for the account mutex gets it (the
// mutex is not fair); the figure is the time inside the batches.
int ChildWriter(const std::string& folder, const std::string& kind, const std::string& target, bool pause) {
  Io before;
  double ms = 0;
  auto batches = [&](auto&& append) {
    before = ReadIo();
    for (int b = 0; b < kLiveBatches; ++b) {
      const auto start = Clock::now();
      append(b * kBatch);
      ms += Since(start);
      if (pause) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  if (kind == "file") {
    DataBaseFile file;
    file.Open(folder, false);
    ComPtr<IServiceStorage> account = file.Account(platform::Utf8ToUtf16(target).c_str());
    batches([&](int first) { AppendBatch(account.Get(), first, 6); });
  } else {
    sqlite3* db = OpenSqlite(SqlitePath(folder), "FULL");
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO " + target + " VALUES(?,?,?,?,?,?,?,?)");
    batches([&](int first) { SqliteBatch(db, insert, first); });
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  std::printf("%s\n", Report(ms, ReadIo() - before, kLiveBatches * kBatch).c_str());
  return 0;
}

// Loops until the writer is done: take the read lock, check the last 100 records. Between
// loops it pauses briefly, so that the writer waiting for the account mutex gets it (the
// mutex is not fair). The figure is the time inside the loops, the wait for the lock
// apart from the work.
int ChildReader(const std::string& folder, const std::string& kind, const std::string& target) {
  const int total = kLiveBatches * kBatch;
  const Io before = ReadIo();
  const auto run = Clock::now();
  double waitMs = 0, workMs = 0;
  int loops = 0, checked = 0, wrong = 0, count = 0, changes = 0;
  auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  if (kind == "file") {
    DataBaseFile file;
    file.Open(folder, false);
    ComPtr<IServiceStorage> account = file.Account(platform::Utf8ToUtf16(target).c_str());
    while (count < total) {
      const auto start = Clock::now();
      const int last = count;
      account->Lock(4);
      const auto locked = Clock::now();
      ComPtr<IDataBase> sms = SmsDataBase(account.Get());
      count = sms ? int(sms->GetRecordCount()) : 0;
      for (int i = std::max(0, count - kReaderWindow); i < count; ++i, ++checked) {
        if (FAILED(sms->MoveTo(DB_MOVE_BEGIN, i)) || !CheckCurrent(sms.Get(), i)) ++wrong;
      }
      account->Unlock(4);
      waitMs += std::chrono::duration<double, std::milli>(locked - start).count();
      workMs += Since(locked);
      ++loops;
      changes += count != last;
      pause();
    }
  } else {
    sqlite3* db = OpenSqlite(SqlitePath(folder), "FULL");
    sqlite3_stmt* last = Prepare(db, "SELECT max(rowid) FROM " + target);
    sqlite3_stmt* window = Prepare(db, "SELECT * FROM " + target + " WHERE rowid>? ORDER BY rowid");
    while (count < total) {
      const auto start = Clock::now();
      const int previous = count;
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      const auto locked = Clock::now();
      count = sqlite3_step(last) == SQLITE_ROW ? sqlite3_column_int(last, 0) : 0;
      sqlite3_reset(last);
      sqlite3_bind_int64(window, 1, std::max(0, count - kReaderWindow));
      for (int i = std::max(0, count - kReaderWindow); sqlite3_step(window) == SQLITE_ROW; ++i, ++checked) {
        if (!CheckRow(window, i)) ++wrong;
      }
      sqlite3_reset(window);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      waitMs += std::chrono::duration<double, std::milli>(locked - start).count();
      workMs += Since(locked);
      ++loops;
      changes += count != previous;
      pause();
    }
    sqlite3_finalize(last);
    sqlite3_finalize(window);
    sqlite3_close(db);
  }
  const double wallMs = Since(run);
  std::ostringstream note;
  note << loops << " loops; lock wait " << waitMs << " ms (" << (loops ? waitMs / loops : 0) << " each); work "
       << workMs << " ms (" << (loops ? workMs / loops : 0) << " each); " << checked << " records checked, "
       << (workMs > 0 ? checked / workMs * 1000 : 0) << "/s of work, " << (wallMs > 0 ? checked / wallMs * 1000 : 0)
       << "/s of the run; " << changes << " new counts seen; " << wrong << " wrong";
  std::printf("%s\n", Report(workMs, ReadIo() - before, checked, waitMs, wallMs, note.str()).c_str());
  return 0;
}

// --child ROLE ROOT FOLDER KIND [TARGET]
int RunChild(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string role = argv[2];
  setenv("VANTYX_ROOT", argv[3], 1);
  const std::string folder = argv[4];
  const std::string kind = argv[5];
  const std::string target = argc > 6 ? argv[6] : "";
  if (role == "cold-read") return kind == "file" ? ChildColdReadDataBase(folder) : ChildColdReadSqlite(folder);
  if (role == "writer") return ChildWriter(folder, kind, target, false);
  if (role == "paced-writer") return ChildWriter(folder, kind, target, true);
  if (role == "reader") return ChildReader(folder, kind, target);
  return 2;
}

std::string Side(const std::string& kind) { return kind == "file" ? "file" : "SQLite"; }

void BM_ReadCold(benchmark::State& state, const std::string& kind) {
  const int size = Size(state);
  const std::string folder = Case(size).folder;
  for (auto _ : state) {
    auto child = StartChild("cold-read", folder, {kind});
    const Figure figure = Collect(child);
    g_figures[FigureKey("read in order, cold", size, Side(kind))] = figure;
    CountMemory(state, figure.memory);
  }
}
void BM_ReadCold_DataBase(benchmark::State& state) { BM_ReadCold(state, "file"); }
void BM_ReadCold_SQLite(benchmark::State& state) { BM_ReadCold(state, "sqlite"); }

// A writer and a reader in two processes; the writer's time is the figure, the reader's
// loops its note.
void BM_TwoProcesses(benchmark::State& state, const std::string& kind) {
  SizeCase& files = Case(kLiveSize);
  if (kind == "file") files.file.AddAccount(u"live");
  else CreateSqliteTable(files.sqlite, "live");
  for (auto _ : state) {
    auto reader = StartChild("reader", files.folder, {kind, "live"});
    auto writer = StartChild("paced-writer", files.folder, {kind, "live"});
    const Figure written = Collect(writer);
    const Figure read = Collect(reader);
    g_figures[FigureKey("two processes, writer", kLiveBatches * kBatch, Side(kind))] = written;
    g_figures[FigureKey("two processes, reader", kLiveBatches * kBatch, Side(kind))] = read;
    Figure wait = read;
    wait.ms = read.waitMs;
    wait.io = Io{};
    g_figures[FigureKey("two processes, reader lock wait", kLiveBatches * kBatch, Side(kind))] = wait;
  }
}
void BM_TwoProcesses_DataBase(benchmark::State& state) { BM_TwoProcesses(state, "file"); }
void BM_TwoProcesses_SQLite(benchmark::State& state) { BM_TwoProcesses(state, "sqlite"); }

// Two writers of two accounts (tables) at once; the figure is the time until both are done.
void BM_TwoAccounts(benchmark::State& state, const std::string& kind) {
  SizeCase& files = Case(kLiveSize);
  for (const char* name : {"two_a", "two_b"}) {
    if (kind == "file") files.file.AddAccount(platform::Utf8ToUtf16(name).c_str());
    else CreateSqliteTable(files.sqlite, name);
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    auto first = StartChild("writer", files.folder, {kind, "two_a"});
    auto second = StartChild("writer", files.folder, {kind, "two_b"});
    Figure a = Collect(first);
    Figure b = Collect(second);
    Figure both;
    both.ms = Since(start);
    both.io = {a.io.syscalls + b.io.syscalls, a.io.readBytes + b.io.readBytes, a.io.writtenBytes + b.io.writtenBytes,
               a.io.cpuMs + b.io.cpuMs};
    both.records = a.records + b.records;
    both.note = a.note + b.note;
    g_figures[FigureKey("two accounts, two writers", 2 * kLiveBatches * kBatch, Side(kind))] = both;
  }
}
void BM_TwoAccounts_DataBase(benchmark::State& state) { BM_TwoAccounts(state, "file"); }
void BM_TwoAccounts_SQLite(benchmark::State& state) { BM_TwoAccounts(state, "sqlite"); }

// Resident memory after the cases of the largest size: the cold reads in a process of their
// own per side; the other cases in this process, which holds both sides and every size.
void PrintMemory() {
  const int size = kSizes[std::size(kSizes) - 1];
  std::printf("\nresident memory after the %s cases, MiB: anonymous (heap, stacks) | file pages (mappings, code)\n",
              SizeLabel(size).c_str());
  const char* const operations[] = {"insert, non-durable", "insert, durable", "insert, durable, journal=DELETE",
                                    "insert, WAL, synchronous=NORMAL", "read in order, warm", "read in order, cold",
                                    "look-up by index", "look-up by index, SQLite mmap"};
  for (const char* operation : operations) {
    for (const char* side : {"file", "SQLite"}) {
      const auto found = g_figures.find(FigureKey(operation, size, side));
      if (found == g_figures.end() || found->second.memory.anonBytes == 0) continue;
      const Memory& memory = found->second.memory;
      const bool own = std::strcmp(operation, "read in order, cold") == 0;
      std::printf("%-32s %-7s %8.1f | %8.1f   %s\n", operation, side, memory.anonBytes / (1 << 20),
                  memory.fileBytes / (1 << 20), own ? "(a process of its own)" : "(this process)");
    }
  }
}

void PrintTable() {
  std::printf("\ncaches: file %zu blocks x 4096 bytes = %zu KiB per process, other reads through a mapping of the "
              "file; SQLite cache_size=-%d (%d KiB), pages of 4096, other reads through read calls\n",
              CBlockStorage::kLastingBlocks, CBlockStorage::kLastingBlocks * 4, kSqliteCacheKiB, kSqliteCacheKiB);
  std::printf("SQLite in WAL mode but for the journal=DELETE line (rollback journal, a file of its own).\n"
              "That line and the synchronous=NORMAL one (a file of its own; it may lose its last commits on\n"
              "power loss) have the file figures of the durable insert. Look-ups: %d at random over the records\n"
              "of the size; the SQLite mmap line reads through a mapping (mmap_size %.0f MiB at the last size) and\n"
              "has the file figures of the look-ups.\n",
              kLookUps, double(g_sqliteMapped) / (1 << 20));
  std::printf("ratio: of the times; cpu: of the processor time (user and system) the case's processes took\n");
  std::printf("per record: system calls, KiB read, KiB written (all processes of the case)\n\n");
  std::printf("%-32s %8s %10s %10s %6s %6s | %7s %7s %7s | %7s %7s %7s\n", "operation", "records", "file ms",
              "SQLite ms", "ratio", "cpu", "calls", "KiB r", "KiB w", "calls", "KiB r", "KiB w");
  // Each line: the operation and, where it differs, the one whose file figure it is set against.
  const std::pair<const char*, const char*> operations[] = {
      {"insert, non-durable", nullptr},          {"insert, durable", nullptr},
      {"insert, durable, journal=DELETE", "insert, durable"},
      {"insert, WAL, synchronous=NORMAL", "insert, durable"},
      {"read in order, warm", nullptr},          {"read in order, cold", nullptr},
      {"look-up by index", nullptr},             {"look-up by index, SQLite mmap", "look-up by index"},
      {"two processes, writer", nullptr},
      {"two processes, reader", nullptr},        {"two processes, reader lock wait", nullptr},
      {"two accounts, two writers", nullptr}};
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back(kLiveBatches * kBatch);
  sizes.push_back(2 * kLiveBatches * kBatch);
  for (const auto& [operation, fileOperation] : operations) {
    for (int size : sizes) {
      const auto ours = g_figures.find(FigureKey(fileOperation ? fileOperation : operation, size, "file"));
      const auto theirs = g_figures.find(FigureKey(operation, size, "SQLite"));
      if (ours == g_figures.end() && theirs == g_figures.end()) continue;
      const Figure none;
      const Figure& o = ours != g_figures.end() ? ours->second : none;
      const Figure& t = theirs != g_figures.end() ? theirs->second : none;
      auto per = [](const Figure& f, double v) { return f.records > 0 ? v / f.records : 0.0; };
      std::printf("%-32s %8s %10.1f %10.1f %6.2f %6.2f | %7.1f %7.2f %7.2f | %7.1f %7.2f %7.2f\n", operation,
                  SizeLabel(size).c_str(), o.ms, t.ms, t.ms > 0 ? o.ms / t.ms : 0.0,
                  t.io.cpuMs > 0 ? o.io.cpuMs / t.io.cpuMs : 0.0, per(o, o.io.syscalls),
                  per(o, o.io.readBytes) / 1024, per(o, o.io.writtenBytes) / 1024, per(t, t.io.syscalls),
                  per(t, t.io.readBytes) / 1024, per(t, t.io.writtenBytes) / 1024);
    }
  }
  for (const char* side : {"file", "SQLite"}) {
    const auto reader = g_figures.find(FigureKey("two processes, reader", kLiveBatches * kBatch, side));
    if (reader != g_figures.end()) std::printf("two-process reader, %s: %s\n", side, reader->second.note.c_str());
  }
  PrintMemory();
}

}  // namespace

#define STORAGE_BENCH(name)                                                        \
  BENCHMARK(name)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Iterations(1) \
      ->Unit(benchmark::kMillisecond)                                            \
      ->UseRealTime()
STORAGE_BENCH(BM_InsertNonDurable_DataBase);
STORAGE_BENCH(BM_InsertNonDurable_SQLite);
STORAGE_BENCH(BM_InsertDurable_DataBase);
STORAGE_BENCH(BM_InsertDurable_SQLite);
STORAGE_BENCH(BM_InsertDurable_SQLiteRollback);
STORAGE_BENCH(BM_InsertDurable_SQLiteNormal);
STORAGE_BENCH(BM_ReadWarm_DataBase);
STORAGE_BENCH(BM_ReadWarm_SQLite);
STORAGE_BENCH(BM_ReadCold_DataBase);
STORAGE_BENCH(BM_ReadCold_SQLite);
STORAGE_BENCH(BM_LookUp_DataBase);
STORAGE_BENCH(BM_LookUp_SQLite);
STORAGE_BENCH(BM_LookUp_SQLiteMapped);
BENCHMARK(BM_TwoProcesses_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoProcesses_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoAccounts_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoAccounts_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);
  const testing_support::TempRoot root;  // removed on every way out
  g_root = root.Path();
  benchmark::Initialize(&argc, argv);
  WarmUp();
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  std::printf("\n");
  for (auto& [size, files] : g_cases) {
    files.file.manager = nullptr;
    sqlite3_close(files.sqlite);
    std::printf("file sizes at %s: VantyxStorage.db %.0f bytes, SQLite %.0f bytes (with its WAL %.0f), "
                "SQLite journal=DELETE %.0f bytes\n",
                SizeLabel(size).c_str(), FileSize(DataBasePath(files.folder)), FileSize(SqlitePath(files.folder)),
                FileSize(SqlitePath(files.folder)) + FileSize(SqlitePath(files.folder) + "-wal"),
                FileSize(SqliteRollbackPath(files.folder)));
  }
  benchmark::Shutdown();
  return 0;
}
