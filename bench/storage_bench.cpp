// SMS records through IDataBase in accounts of the database file, and the same workloads
// in SQLite (WAL, one table per account), side by side in one run:
//   insert      100,000 records in transactions of 1,000: non-durable (Lock(4)/Unlock(4)
//               against synchronous=OFF) and durable (Lock(6)/Unlock(6), which flushes to
//               the disk, against synchronous=FULL, both in WAL and, in a file of its own,
//               with the rollback journal: journal_mode=DELETE)
//   read        every record in order, every field: warm (this process, caches filled)
//               and cold (a fresh process that opens the file first)
//   look-up     100,000 records by random index, every field; SQLite inside one read
//               transaction
//   two processes  a writer appends 20 batches of 1,000 under Lock(6)/Unlock(6) while a
//               reader in another process loops Lock(4), reads and checks every field of
//               the last 100 records, Unlock(4); SQLite: the same with WAL, two processes.
//               Both pause briefly between batches and loops, so that each gets the
//               account mutex, which is not fair; the lines are the times inside them
//   two accounts   two processes write 20,000 records each to two accounts of one file at
//               once; SQLite: two tables of one file
// Caches are matched (2 MiB each) and printed. Beside each time: system calls and bytes
// read and written per record, from /proc/<pid>/io. The same program, started with
// "--child ROLE ...", plays the other processes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/convert.h"
#include "storage/engine/block_storage.h"
#include "storage/service/account_kinds.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"
#include "tests/support/child_process.h"

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 100000;
constexpr int kBatch = 1000;
constexpr int kLiveBatches = 20;   // two-process and two-account cases
constexpr int kReaderWindow = 100;  // records the reader checks per loop
constexpr int kSqliteCacheKiB = 2048;
// SMS fields.
enum : DWORD { F_NUM = 0x1, F_D = 0x2, F_TXT = 0x3, F_DT = 0x4, F_FOLDER = 0x7, F_GUID = 0x8, F_ID = 0xa, F_FLAGS = 0xb };

const char16_t* const kAccount = u"bench@example.com";
const char16_t* const kDurableAccount = u"durable@example.com";

struct Sms {
  std::u16string num, d, txt, id;
  INT64 dt, guid;
  LONG folder;
  INT flags;
};

Sms MakeSms(int i) {
  const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
  return {u"+86138" + n, u"in", u"Message number " + n + u", a short text as phones send them.", u"id-" + n,
          INT64(1700000000000) + i, INT64(i) * 7919, LONG(i % 3), INT(i & 1)};
}

std::vector<int> LookupOrder() {
  std::vector<int> order(kRecords);
  std::mt19937 random(12345);
  for (int& index : order) index = int(random() % kRecords);
  return order;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- What a process asked of the kernel ----

struct Io {
  double syscalls = 0, readBytes = 0, writtenBytes = 0;
};

Io ReadIo() {
  std::ifstream in("/proc/self/io");
  Io io;
  std::string key;
  double value = 0;
  double syscr = 0, syscw = 0;
  while (in >> key >> value) {
    if (key == "syscr:") syscr = value;
    else if (key == "syscw:") syscw = value;
    else if (key == "rchar:") io.readBytes = value;
    else if (key == "wchar:") io.writtenBytes = value;
  }
  io.syscalls = syscr + syscw;
  return io;
}

Io operator-(const Io& a, const Io& b) {
  return {a.syscalls - b.syscalls, a.readBytes - b.readBytes, a.writtenBytes - b.writtenBytes};
}

// One line of the closing table: a time and, per record, the kernel work.
struct Figure {
  double ms = 0;
  Io io;
  double records = 0;
  std::string note;
};

std::string g_folder;
std::map<std::string, Figure> g_figures;

void Keep(const std::string& name, double ms, const Io& io, double records, const std::string& note = "") {
  g_figures[name] = {ms, io, records, note};
}

std::string DataBasePath() { return g_folder + "/VantyxStorage.db"; }
std::string SqlitePath() { return g_folder + "/sms.sqlite"; }
// The rollback-journal reference has a file of its own: the journal mode is the file's.
std::string SqliteRollbackPath() { return g_folder + "/sms-rollback.sqlite"; }

// ---- The database file ----

struct DataBaseFile {
  ComPtr<CServiceStorageManager> manager;

  void Open(bool create) {
    std::u16string path;
    FormDataBasePath(platform::Utf8ToUtf16(g_folder).c_str(), &path);
    if (create) CreateDataBaseFile(path);
    manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    manager->InitData(path.c_str());
  }
  void AddAccount(const char16_t* name) {
    manager->Lock(6);
    manager->CreateStorage(name);
    manager->Unlock(6);
    ComPtr<IServiceStorage> account = Account(name);
    account->Lock(6);
    account->CreateDataBase(ACCOUNT_KIND_SMS, 0);
    account->Unlock(6);
  }
  ComPtr<IServiceStorage> Account(const char16_t* name) {
    ComPtr<IServiceStorage> account;
    manager->GetStorage(name, 0, account.Put());
    return account;
  }
};

ComPtr<IDataBase> SmsDataBase(IServiceStorage* account) {
  ComPtr<IDataBase> sms;
  account->GetDataBase(ACCOUNT_KIND_SMS, 0, sms.Put(), 0);
  return sms;
}

void AppendBatch(IServiceStorage* account, int first, DWORD lockFlags) {
  account->Lock(lockFlags);
  ComPtr<IDataBase> sms = SmsDataBase(account);
  for (int i = first; i < first + kBatch; ++i) {
    const Sms m = MakeSms(i);
    DWORD record = 0;
    sms->AppendRecord(&record);
    sms->MoveTo(DB_MOVE_BEGIN, LONG(record));
    sms->SetFieldString(F_NUM, m.num.data(), DWORD(m.num.size()));
    sms->SetFieldString(F_D, m.d.data(), DWORD(m.d.size()));
    sms->SetInt64(F_DT, m.dt);
    sms->SetFieldString(F_TXT, m.txt.data(), DWORD(m.txt.size()));
    sms->SetLong(F_FOLDER, m.folder);
    sms->SetInt64(F_GUID, m.guid);
    sms->SetFieldString(F_ID, m.id.data(), DWORD(m.id.size()));
    sms->SetInt(F_FLAGS, m.flags);
  }
  sms->Flush();
  account->Unlock(lockFlags);
}

std::u16string TextField(IDataBase* sms, DWORD id) {
  WCHAR* text = nullptr;
  DWORD length = 0;
  if (FAILED(sms->GetFieldString(id, &text, &length))) return u"<none>";
  std::u16string result(text ? text : u"", length);
  delete[] text;
  return result;
}

// Reads every field of the current record; the sum keeps the reads from being dropped.
int64_t ReadCurrent(IDataBase* sms) {
  WCHAR* text = nullptr;
  DWORD capacity = 0;
  int64_t sum = 0;
  for (DWORD id : {F_NUM, F_D, F_TXT, F_ID}) {
    sms->GetFieldString(id, &text, &capacity);
    sum += capacity;
  }
  delete[] text;
  INT64 dt = 0, guid = 0;
  LONG folder = 0;
  INT flags = 0;
  sms->GetInt64(F_DT, &dt);
  sms->GetInt64(F_GUID, &guid);
  sms->GetLong(F_FOLDER, &folder);
  sms->GetInt(F_FLAGS, &flags);
  return sum + dt + guid + folder + flags;
}

// Whether the current record holds every field of record i.
bool CheckCurrent(IDataBase* sms, int i) {
  const Sms m = MakeSms(i);
  INT64 dt = 0, guid = 0;
  LONG folder = -1;
  INT flags = -1;
  sms->GetInt64(F_DT, &dt);
  sms->GetInt64(F_GUID, &guid);
  sms->GetLong(F_FOLDER, &folder);
  sms->GetInt(F_FLAGS, &flags);
  return TextField(sms, F_NUM) == m.num && TextField(sms, F_D) == m.d && TextField(sms, F_TXT) == m.txt &&
         TextField(sms, F_ID) == m.id && dt == m.dt && guid == m.guid && folder == m.folder && flags == m.flags;
}

int64_t ReadAllInOrder(IServiceStorage* account, DWORD* count) {
  account->Lock(4);
  ComPtr<IDataBase> sms = SmsDataBase(account);
  int64_t sum = 0;
  *count = sms->GetRecordCount();
  for (DWORD i = 0; i < *count; ++i) {
    sms->MoveTo(DB_MOVE_BEGIN, LONG(i));
    sum += ReadCurrent(sms.Get());
  }
  account->Unlock(4);
  return sum;
}

DataBaseFile g_file;

// ---- SQLite ----

sqlite3* OpenSqlite(const std::string& path, const char* synchronous, const char* journal = "WAL") {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  const std::string pragmas = "PRAGMA journal_mode=" + std::string(journal) +
                              "; PRAGMA synchronous=" + std::string(synchronous) + "; PRAGMA cache_size=-" +
                              std::to_string(kSqliteCacheKiB) + ";";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  return db;
}

void CreateSqliteTable(sqlite3* db, const std::string& table) {
  const std::string sql = "CREATE TABLE IF NOT EXISTS " + table +
                          "(num TEXT, d TEXT, dt INTEGER, txt TEXT, folder INTEGER, guid INTEGER, id TEXT, flags INTEGER)";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void BindText(sqlite3_stmt* statement, int column, const std::u16string& text) {
  sqlite3_bind_text16(statement, column, text.data(), int(text.size() * 2), SQLITE_TRANSIENT);
}

void SqliteBatch(sqlite3* db, sqlite3_stmt* insert, int first) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = first; i < first + kBatch; ++i) {
    const Sms m = MakeSms(i);
    BindText(insert, 1, m.num);
    BindText(insert, 2, m.d);
    sqlite3_bind_int64(insert, 3, m.dt);
    BindText(insert, 4, m.txt);
    sqlite3_bind_int(insert, 5, m.folder);
    sqlite3_bind_int64(insert, 6, m.guid);
    BindText(insert, 7, m.id);
    sqlite3_bind_int(insert, 8, m.flags);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  return statement;
}

int64_t ReadRow(sqlite3_stmt* statement) {
  int64_t sum = 0;
  for (int column : {0, 1, 3, 6}) {
    sqlite3_column_text16(statement, column);
    sum += sqlite3_column_bytes16(statement, column) / 2;
  }
  return sum + sqlite3_column_int64(statement, 2) + sqlite3_column_int64(statement, 5) +
         sqlite3_column_int(statement, 4) + sqlite3_column_int(statement, 7);
}

std::u16string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement, column));
  return std::u16string(text ? text : u"", size_t(sqlite3_column_bytes16(statement, column) / 2));
}

bool CheckRow(sqlite3_stmt* statement, int i) {
  const Sms m = MakeSms(i);
  return ColumnText(statement, 0) == m.num && ColumnText(statement, 1) == m.d && sqlite3_column_int64(statement, 2) == m.dt &&
         ColumnText(statement, 3) == m.txt && sqlite3_column_int(statement, 4) == m.folder &&
         sqlite3_column_int64(statement, 5) == m.guid && ColumnText(statement, 6) == m.id &&
         sqlite3_column_int(statement, 7) == m.flags;
}

int64_t SqliteReadAll(sqlite3* db, int* rows) {
  sqlite3_stmt* select = Prepare(db, "SELECT * FROM sms ORDER BY rowid");
  int64_t sum = 0;
  *rows = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    sum += ReadRow(select);
    ++*rows;
  }
  sqlite3_finalize(select);
  return sum;
}

sqlite3* g_sqlite = nullptr;

// ---- In-process benchmarks ----

void InsertDataBase(benchmark::State& state, const char16_t* account, DWORD flags, const std::string& name) {
  ComPtr<IServiceStorage> storage = g_file.Account(account);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    for (int first = 0; first < kRecords; first += kBatch) AppendBatch(storage.Get(), first, flags);
    Keep(name, Since(start), ReadIo() - before, kRecords);
  }
}

void InsertSqlite(benchmark::State& state, sqlite3* db, const char* synchronous, const std::string& table,
                  const std::string& name) {
  sqlite3_exec(db, ("PRAGMA synchronous=" + std::string(synchronous)).c_str(), nullptr, nullptr, nullptr);
  CreateSqliteTable(db, table);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO " + table + " VALUES(?,?,?,?,?,?,?,?)");
    for (int first = 0; first < kRecords; first += kBatch) SqliteBatch(db, insert, first);
    sqlite3_finalize(insert);
    Keep(name, Since(start), ReadIo() - before, kRecords);
  }
}

void BM_InsertNonDurable_DataBase(benchmark::State& state) { InsertDataBase(state, kAccount, 4, "insert, non-durable/file"); }
void BM_InsertNonDurable_SQLite(benchmark::State& state) {
  InsertSqlite(state, g_sqlite, "OFF", "sms", "insert, non-durable/SQLite");
}
void BM_InsertDurable_DataBase(benchmark::State& state) { InsertDataBase(state, kDurableAccount, 6, "insert, durable/file"); }
void BM_InsertDurable_SQLite(benchmark::State& state) {
  InsertSqlite(state, g_sqlite, "FULL", "sms_durable", "insert, durable/SQLite");
}
void BM_InsertDurable_SQLiteRollback(benchmark::State& state) {
  sqlite3* db = OpenSqlite(SqliteRollbackPath(), "FULL", "DELETE");
  InsertSqlite(state, db, "FULL", "sms_durable", "insert, durable, journal=DELETE/SQLite");
  sqlite3_close(db);
}

void BM_ReadWarm_DataBase(benchmark::State& state) {
  ComPtr<IServiceStorage> account = g_file.Account(kAccount);
  DWORD count = 0;
  ReadAllInOrder(account.Get(), &count);  // fills the caches
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(ReadAllInOrder(account.Get(), &count));
    Keep("read in order, warm/file", Since(start), ReadIo() - before, count);
    if (count != DWORD(kRecords)) state.SkipWithError("record count");
  }
}

void BM_ReadWarm_SQLite(benchmark::State& state) {
  int rows = 0;
  SqliteReadAll(g_sqlite, &rows);
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(SqliteReadAll(g_sqlite, &rows));
    Keep("read in order, warm/SQLite", Since(start), ReadIo() - before, rows);
    if (rows != kRecords) state.SkipWithError("row count");
  }
}

void BM_LookUp_DataBase(benchmark::State& state) {
  const std::vector<int> order = LookupOrder();
  ComPtr<IServiceStorage> account = g_file.Account(kAccount);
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
    Keep("look-up by index/file", Since(start), ReadIo() - before, kRecords);
  }
}

void BM_LookUp_SQLite(benchmark::State& state) {
  const std::vector<int> order = LookupOrder();
  for (auto _ : state) {
    const Io before = ReadIo();
    const auto start = Clock::now();
    sqlite3_exec(g_sqlite, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = Prepare(g_sqlite, "SELECT * FROM sms WHERE rowid=?");
    int64_t sum = 0;
    for (int index : order) {
      sqlite3_bind_int64(select, 1, index + 1);
      if (sqlite3_step(select) == SQLITE_ROW) sum += ReadRow(select);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_exec(g_sqlite, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(sum);
    Keep("look-up by index/SQLite", Since(start), ReadIo() - before, kRecords);
  }
}

// ---- Other processes ----
// A child answers one line: "<ms> <syscalls> <bytes read> <bytes written> <records> [note]".

std::string Report(double ms, const Io& io, double records, const std::string& note = "") {
  std::ostringstream out;
  out << ms << ' ' << io.syscalls << ' ' << io.readBytes << ' ' << io.writtenBytes << ' ' << records;
  if (!note.empty()) out << ' ' << note;
  return out.str();
}

Figure ParseReport(const std::string& line) {
  std::istringstream in(line);
  Figure figure;
  in >> figure.ms >> figure.io.syscalls >> figure.io.readBytes >> figure.io.writtenBytes >> figure.records;
  std::getline(in >> std::ws, figure.note);
  if (!in && figure.records == 0) figure.note = "child failed: " + line;
  return figure;
}

testing_support::ChildProcess StartChild(const std::vector<std::string>& args) {
  std::vector<std::string> all{"--child"};
  all.insert(all.end(), args.begin(), args.end());
  return testing_support::ChildProcess::Start("storage_bench", all);
}

Figure Collect(testing_support::ChildProcess& child) {
  const Figure figure = ParseReport(child.ReadLine(std::chrono::minutes(5)).value_or("0 0 0 0 0 no answer"));
  child.Wait(std::chrono::minutes(1));
  return figure;
}

int ChildColdReadDataBase() {
  const Io before = ReadIo();
  const auto start = Clock::now();
  DataBaseFile file;
  file.Open(false);
  DWORD count = 0;
  benchmark::DoNotOptimize(ReadAllInOrder(file.Account(kAccount).Get(), &count));
  std::printf("%s\n", Report(Since(start), ReadIo() - before, count).c_str());
  return 0;
}

int ChildColdReadSqlite() {
  const Io before = ReadIo();
  const auto start = Clock::now();
  sqlite3* db = OpenSqlite(SqlitePath(), "FULL");
  int rows = 0;
  benchmark::DoNotOptimize(SqliteReadAll(db, &rows));
  sqlite3_close(db);
  std::printf("%s\n", Report(Since(start), ReadIo() - before, rows).c_str());
  return 0;
}

// Appends kLiveBatches batches to the account (or table), durably. With `pause`, it waits
// briefly after each batch so that a reader waiting for the account mutex gets it (the
// mutex is not fair); the figure is the time inside the batches.
int ChildWriter(const std::string& kind, const std::string& target, bool pause) {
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
    file.Open(false);
    ComPtr<IServiceStorage> account = file.Account(platform::Utf8ToUtf16(target).c_str());
    batches([&](int first) { AppendBatch(account.Get(), first, 6); });
  } else {
    sqlite3* db = OpenSqlite(SqlitePath(), "FULL");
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
// mutex is not fair); the figure is the time inside the loops.
int ChildReader(const std::string& kind, const std::string& target) {
  const int total = kLiveBatches * kBatch;
  const Io before = ReadIo();
  double ms = 0;
  int loops = 0, checked = 0, wrong = 0, count = 0, changes = 0;
  auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  if (kind == "file") {
    DataBaseFile file;
    file.Open(false);
    ComPtr<IServiceStorage> account = file.Account(platform::Utf8ToUtf16(target).c_str());
    while (count < total) {
      const auto start = Clock::now();
      const int last = count;
      account->Lock(4);
      ComPtr<IDataBase> sms = SmsDataBase(account.Get());
      count = sms ? int(sms->GetRecordCount()) : 0;
      for (int i = std::max(0, count - kReaderWindow); i < count; ++i, ++checked) {
        if (FAILED(sms->MoveTo(DB_MOVE_BEGIN, i)) || !CheckCurrent(sms.Get(), i)) ++wrong;
      }
      account->Unlock(4);
      ms += Since(start);
      ++loops;
      changes += count != last;
      pause();
    }
  } else {
    sqlite3* db = OpenSqlite(SqlitePath(), "FULL");
    sqlite3_stmt* last = Prepare(db, "SELECT max(rowid) FROM " + target);
    sqlite3_stmt* window = Prepare(db, "SELECT * FROM " + target + " WHERE rowid>? ORDER BY rowid");
    while (count < total) {
      const auto start = Clock::now();
      const int previous = count;
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      count = sqlite3_step(last) == SQLITE_ROW ? sqlite3_column_int(last, 0) : 0;
      sqlite3_reset(last);
      sqlite3_bind_int64(window, 1, std::max(0, count - kReaderWindow));
      for (int i = std::max(0, count - kReaderWindow); sqlite3_step(window) == SQLITE_ROW; ++i, ++checked) {
        if (!CheckRow(window, i)) ++wrong;
      }
      sqlite3_reset(window);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      ms += Since(start);
      ++loops;
      changes += count != previous;
      pause();
    }
    sqlite3_finalize(last);
    sqlite3_finalize(window);
    sqlite3_close(db);
  }
  std::ostringstream note;
  note << loops << " loops, " << (loops ? ms / loops : 0) << " ms each, " << changes << " new counts seen, "
       << checked << " records checked, " << wrong << " wrong";
  std::printf("%s\n", Report(ms, ReadIo() - before, checked, note.str()).c_str());
  return 0;
}

int RunChild(int argc, char** argv) {
  const std::string role = argv[2];
  g_folder = argc > 3 ? argv[3] : "";
  setenv("VANTYX_ROOT", g_folder.c_str(), 1);
  const std::string kind = argc > 4 ? argv[4] : "";
  const std::string target = argc > 5 ? argv[5] : "";
  if (role == "cold-read") return kind == "file" ? ChildColdReadDataBase() : ChildColdReadSqlite();
  if (role == "writer") return ChildWriter(kind, target, false);
  if (role == "paced-writer") return ChildWriter(kind, target, true);
  if (role == "reader") return ChildReader(kind, target);
  return 2;
}

void BM_ReadCold(benchmark::State& state, const std::string& kind) {
  for (auto _ : state) {
    auto child = StartChild({"cold-read", g_folder, kind});
    Figure figure = Collect(child);
    g_figures["read in order, cold/" + std::string(kind == "file" ? "file" : "SQLite")] = figure;
  }
}
void BM_ReadCold_DataBase(benchmark::State& state) { BM_ReadCold(state, "file"); }
void BM_ReadCold_SQLite(benchmark::State& state) { BM_ReadCold(state, "sqlite"); }

// A writer and a reader in two processes; the writer's time is the figure, the reader's
// loops its note.
void BM_TwoProcesses(benchmark::State& state, const std::string& kind) {
  const std::string side = kind == "file" ? "file" : "SQLite";
  if (kind == "file") g_file.AddAccount(u"live");
  else CreateSqliteTable(g_sqlite, "live");
  for (auto _ : state) {
    auto reader = StartChild({"reader", g_folder, kind, "live"});
    auto writer = StartChild({"paced-writer", g_folder, kind, "live"});
    g_figures["two processes, writer/" + side] = Collect(writer);
    g_figures["two processes, reader/" + side] = Collect(reader);
  }
}
void BM_TwoProcesses_DataBase(benchmark::State& state) { BM_TwoProcesses(state, "file"); }
void BM_TwoProcesses_SQLite(benchmark::State& state) { BM_TwoProcesses(state, "sqlite"); }

// Two writers of two accounts (tables) at once; the figure is the time until both are done.
void BM_TwoAccounts(benchmark::State& state, const std::string& kind) {
  const std::string side = kind == "file" ? "file" : "SQLite";
  for (const char* name : {"two_a", "two_b"}) {
    if (kind == "file") g_file.AddAccount(platform::Utf8ToUtf16(name).c_str());
    else CreateSqliteTable(g_sqlite, name);
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    auto first = StartChild({"writer", g_folder, kind, "two_a"});
    auto second = StartChild({"writer", g_folder, kind, "two_b"});
    Figure a = Collect(first);
    Figure b = Collect(second);
    Figure both{Since(start), {a.io.syscalls + b.io.syscalls, a.io.readBytes + b.io.readBytes,
                               a.io.writtenBytes + b.io.writtenBytes},
                a.records + b.records, a.note + b.note};
    g_figures["two accounts, two writers/" + side] = both;
  }
}
void BM_TwoAccounts_DataBase(benchmark::State& state) { BM_TwoAccounts(state, "file"); }
void BM_TwoAccounts_SQLite(benchmark::State& state) { BM_TwoAccounts(state, "sqlite"); }

double FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? double(info.st_size) : 0;
}

void PrintTable() {
  std::printf("\ncaches: file %zu blocks x 4096 bytes = %zu KiB per process; SQLite cache_size=-%d (%d KiB), pages of 4096\n",
              CBlockStorage::kLastingBlocks, CBlockStorage::kLastingBlocks * 4, kSqliteCacheKiB, kSqliteCacheKiB);
  std::printf("SQLite in WAL mode but for the journal=DELETE line (rollback journal, a file of its own), whose file\n"
              "figures are those of the durable insert\n");
  std::printf("per record: system calls, KiB read, KiB written (all processes of the case)\n\n");
  std::printf("%-32s %10s %10s %6s | %7s %7s %7s | %7s %7s %7s\n", "operation", "file ms", "SQLite ms", "ratio",
              "calls", "KiB r", "KiB w", "calls", "KiB r", "KiB w");
  // Each line: the operation and, where it differs, the one whose file figure it is set against.
  const std::pair<const char*, const char*> operations[] = {
      {"insert, non-durable", nullptr},       {"insert, durable", nullptr},
      {"insert, durable, journal=DELETE", "insert, durable"},
      {"read in order, warm", nullptr},       {"read in order, cold", nullptr},
      {"look-up by index", nullptr},          {"two processes, writer", nullptr},
      {"two processes, reader", nullptr},     {"two accounts, two writers", nullptr}};
  for (const auto& [operation, fileOperation] : operations) {
    const Figure& ours = g_figures[std::string(fileOperation ? fileOperation : operation) + "/file"];
    const Figure& theirs = g_figures[std::string(operation) + "/SQLite"];
    auto per = [](const Figure& f, double v) { return f.records > 0 ? v / f.records : 0.0; };
    std::printf("%-32s %10.1f %10.1f %6.2f | %7.1f %7.2f %7.2f | %7.1f %7.2f %7.2f\n", operation, ours.ms, theirs.ms,
                theirs.ms > 0 ? ours.ms / theirs.ms : 0.0, per(ours, ours.io.syscalls), per(ours, ours.io.readBytes) / 1024,
                per(ours, ours.io.writtenBytes) / 1024, per(theirs, theirs.io.syscalls),
                per(theirs, theirs.io.readBytes) / 1024, per(theirs, theirs.io.writtenBytes) / 1024);
  }
  for (const char* side : {"file", "SQLite"}) {
    const Figure& reader = g_figures[std::string("two processes, reader/") + side];
    std::printf("two-process reader, %s: %s\n", side, reader.note.c_str());
  }
}

}  // namespace

BENCHMARK(BM_InsertNonDurable_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertNonDurable_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertDurable_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertDurable_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertDurable_SQLiteRollback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWarm_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWarm_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCold_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCold_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookUp_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookUp_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoProcesses_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoProcesses_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoAccounts_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoAccounts_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);
  char folder[] = "/tmp/vantyx-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_folder = folder;
  setenv("VANTYX_ROOT", folder, 1);
  benchmark::Initialize(&argc, argv);
  g_file.Open(true);
  g_file.AddAccount(kAccount);
  g_file.AddAccount(kDurableAccount);
  g_sqlite = OpenSqlite(SqlitePath(), "OFF");
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  g_file.manager = nullptr;
  sqlite3_close(g_sqlite);
  std::printf("\nfile sizes: VantyxStorage.db %.0f bytes, SQLite %.0f bytes (with its WAL %.0f), "
              "SQLite journal=DELETE %.0f bytes\n",
              FileSize(DataBasePath()), FileSize(SqlitePath()), FileSize(SqlitePath()) + FileSize(SqlitePath() + "-wal"),
              FileSize(SqliteRollbackPath()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
