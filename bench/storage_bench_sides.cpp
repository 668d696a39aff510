/*
 * Shared helpers for both sides of the storage benchmark: the folder's file paths, the fixed
 * fields of record i, and the process counters read from /proc/self/io, getrusage,
 * /proc/self/status and a madvise wrapper that counts MADV_WILLNEED. The database-file side opens
 * a CServiceStorageManager, adds accounts with an SMS table, and appends, reads and looks up
 * records, each inside one Lock/Unlock scope of the account. The SQLite side opens connections
 * with a journal mode it checks, inserts batches in one transaction, and reads rows in rowid order
 * or by rowid. Every failed step reaches Fail, which ends the process with exit code 1.
 */
#include "bench/storage_bench_sides.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "common/settings/out_text.h"
#include "common/vocabulary/record_fields.h"
#include "platform/base/convert.h"
#include "storage/service/account_kinds.h"
#include "storage/service/storage_database_file.h"

namespace storage_bench {

using platform::ComPtr;

std::string DataBasePath(const std::string& folder) { return folder + "/VantyxStorage.db"; }
std::string SqlitePath(const std::string& folder) { return folder + "/sms.sqlite"; }
std::string SqliteRollbackPath(const std::string& folder) { return folder + "/sms-rollback.sqlite"; }

double FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? double(info.st_size) : 0;
}

// Every field comes from i alone, so a reader can rebuild what a writer stored. For i = 5 it gives
// number "+861385", text "Message number 5, ...", id "id-5", time 1700000000005, guid 5 * 7919 =
// 39595, folder 5 % 3 = 2 and flags 5 & 1 = 1.
Sms MakeSms(int i) {
  const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
  return {u"+86138" + n, u"in", u"Message number " + n + u", a short text as phones send them.", u"id-" + n,
          INT64(1700000000000) + i, INT64(i) * 7919, LONG(i % 3), INT(i & 1)};
}

namespace {
// Atomic because madvise may be called from any thread; relaxed order is enough, since it is only
// a count that ReadIo samples.
std::atomic<uint64_t> g_fetches{0};
}  // namespace

}  // namespace storage_bench

// Every madvise of the program's own code (the engine's mapping among it) comes here, so
// that the fetches it asks for are counted; the C library's own calls do not.
extern "C" int madvise(void* address, size_t length, int advice) {
  if (advice == MADV_WILLNEED) storage_bench::g_fetches.fetch_add(1, std::memory_order_relaxed);
  // Goes straight to the system call: calling madvise by name here would land in this same
  // function again.
  return int(::syscall(SYS_madvise, address, length, advice));
}

namespace storage_bench {

// The counts are totals since the process began, so a case reads them before and after and
// subtracts with operator-.
Io ReadIo() {
  std::ifstream in("/proc/self/io");
  Io io;
  std::string key;
  double value = 0;
  double syscr = 0, syscw = 0;
  // /proc/self/io holds "key: value" pairs, so reading a word and a number in turn walks the whole
  // file; keys not named here are read and skipped.
  while (in >> key >> value) {
    if (key == "syscr:") syscr = value;
    else if (key == "syscw:") syscw = value;
    else if (key == "rchar:") io.readBytes = value;
    else if (key == "wchar:") io.writtenBytes = value;
  }
  io.syscalls = syscr + syscw;
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Seconds go to milliseconds times 1000 and microseconds divided by 1000: 1 s and 250000 us give
  // 1250 ms, user and system time added.
  io.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  io.majorFaults = double(usage.ru_majflt);
  io.fetches = double(g_fetches.load(std::memory_order_relaxed));
  return io;
}

double DeviceReadBytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  double value = 0;
  while (in >> key >> value) {
    // Returns 0 when the file cannot be read or has no read_bytes line.
    if (key == "read_bytes:") return value;
  }
  return 0;
}

Io operator-(const Io& a, const Io& b) {
  return {a.syscalls - b.syscalls, a.readBytes - b.readBytes, a.writtenBytes - b.writtenBytes,
          a.cpuMs - b.cpuMs,       a.fetches - b.fetches,     a.majorFaults - b.majorFaults};
}

Memory ReadMemory() {
  std::ifstream in("/proc/self/status");
  Memory memory;
  std::string key;
  // Each line begins with its key; a matched key is followed by its value in kB, turned into bytes
  // with * 1024. The rest of the line (the "kB" unit, or the whole line when the key is not one of
  // the two) is skipped before the next key is read.
  while (in >> key) {
    double kiB = 0;
    if (key == "RssAnon:" && in >> kiB) memory.anonBytes = kiB * 1024;
    else if (key == "RssFile:" && in >> kiB) memory.fileBytes = kiB * 1024;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return memory;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "storage bench: FAILED: %s\n", what.c_str());
  // Flushed before exit so that the message reaches stderr ahead of the exit code the parent sees.
  std::fflush(stderr);
  std::exit(1);
}

void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) {
    char code[16];
    // Prints the code as eight hex digits, for example 0x0000000A for 10.
    std::snprintf(code, sizeof(code), "0x%08X", unsigned(hr));
    Fail(what + ": " + code);
  }
}

void DataBaseFile::Open(const std::string& folder, bool create) {
  std::u16string path;
  FormDataBasePath(platform::Utf8ToUtf16(folder).c_str(), &path);
  // The file is created before InitData opens it; with create false the file must already be
  // there.
  if (create) Check(CreateDataBaseFile(path), "create the database file in " + folder);
  manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
  if (!manager) Fail("storage manager");
  Check(manager->InitData(path.c_str()), "open the database file in " + folder);
}
void DataBaseFile::AddAccount(const char16_t* name) {
  const std::string what = "add account " + platform::Utf16ToUtf8(name);
  Check(manager->Lock(StorageLockMode::kWrite), what);
  // The create's result is held and checked only after the unlock, so the write lock is released
  // and its own result checked first; the SMS table below follows the same order.
  const HRESULT created = manager->CreateStorage(name);
  Check(manager->Unlock(StorageLockMode::kWrite), what);
  Check(created, what);
  ComPtr<IServiceStorage> account = Account(name);
  Check(account->Lock(StorageLockMode::kWrite), what);
  const HRESULT table = account->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0});
  Check(account->Unlock(StorageLockMode::kWrite), what);
  Check(table, what + ": SMS table");
}
ComPtr<IServiceStorage> DataBaseFile::Account(const char16_t* name) {
  ComPtr<IServiceStorage> account;
  Check(manager->GetStorage(name, 0, account.Put()), "account " + platform::Utf16ToUtf8(name));
  if (!account) Fail("account " + platform::Utf16ToUtf8(name));
  return account;
}

ComPtr<IDataBase> SmsDataBase(IServiceStorage* account) {
  ComPtr<IDataBase> sms;
  Check(account->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0), "SMS table");
  if (!sms) Fail("SMS table");
  return sms;
}

int RecordCount(IServiceStorage* account) {
  Check(account->Lock(StorageLockMode::kReload), "count records: lock");
  const int count = int(SmsDataBase(account)->GetRecordCount());
  Check(account->Unlock(StorageLockMode::kReload), "count records: unlock");
  return count;
}

void AppendBatch(IServiceStorage* account, int first, StorageLockMode lockMode, int count) {
  // The message string is built only on failure, so the steps that succeed build none.
  auto must = [first](HRESULT hr, const char* step) {
    if (FAILED(hr)) Check(hr, "append records from " + std::to_string(first) + ": " + step);
  };
  must(account->Lock(lockMode), "lock");
  ComPtr<IDataBase> sms = SmsDataBase(account);
  for (int i = first; i < first + count; ++i) {
    const Sms m = MakeSms(i);
    DWORD record = 0;
    HRESULT hr = sms->AppendRecord(&record);
    // AppendRecord answers the new record's number; MoveTo from the beginning positions the table
    // on it before the fields are set. The chain of SUCCEEDED tests stops at the first failing
    // call, and that call's result is the one reported.
    if (SUCCEEDED(hr)) hr = sms->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (SUCCEEDED(hr)) hr = sms->SetFieldString(SMS_FIELD_NUMBER, m.num.data(), DWORD(m.num.size()));
    if (SUCCEEDED(hr)) hr = sms->SetFieldString(SMS_FIELD_DIRECTION, m.d.data(), DWORD(m.d.size()));
    if (SUCCEEDED(hr)) hr = sms->SetInt64(SMS_FIELD_TIME, m.dt);
    if (SUCCEEDED(hr)) hr = sms->SetFieldString(SMS_FIELD_TEXT, m.txt.data(), DWORD(m.txt.size()));
    if (SUCCEEDED(hr)) hr = sms->SetLong(SMS_FIELD_FOLDER, m.folder);
    if (SUCCEEDED(hr)) hr = sms->SetInt64(SMS_FIELD_GUID, m.guid);
    if (SUCCEEDED(hr)) hr = sms->SetFieldString(SMS_FIELD_ID, m.id.data(), DWORD(m.id.size()));
    if (SUCCEEDED(hr)) hr = sms->SetInt(SMS_FIELD_FLAGS, m.flags);
    if (FAILED(hr)) Check(hr, "append record " + std::to_string(i));
  }
  // Flushed before the unlock, so the batch is written within the same lock scope that appended
  // it.
  must(sms->Flush(), "flush");
  must(account->Unlock(lockMode), "unlock");
}

namespace {

std::u16string TextField(IDataBase* sms, RECORD_FIELD id) {
  OutText text;
  return SUCCEEDED(sms->GetFieldString(id, &text.pszText, &text.cchText)) ? text.Str() : u"<none>";
}

}  // namespace

// Reads every field of the current record; the sum keeps the reads from being dropped.
int64_t ReadCurrent(IDataBase* sms) {
  OutText text;  // one buffer for the four fields, replaced when too small
  int64_t sum = 0;
  HRESULT hr = S_OK;
  for (RECORD_FIELD id : {SMS_FIELD_NUMBER, SMS_FIELD_DIRECTION, SMS_FIELD_TEXT, SMS_FIELD_ID}) {
    if (SUCCEEDED(hr)) hr = sms->GetFieldString(id, &text.pszText, &text.cchText);
    // The lengths of the four text fields go into the sum, each read through the same buffer.
    sum += text.cchText;
  }
  INT64 dt = 0, guid = 0;
  LONG folder = 0;
  INT flags = 0;
  if (SUCCEEDED(hr)) hr = sms->GetInt64(SMS_FIELD_TIME, &dt);
  if (SUCCEEDED(hr)) hr = sms->GetInt64(SMS_FIELD_GUID, &guid);
  if (SUCCEEDED(hr)) hr = sms->GetLong(SMS_FIELD_FOLDER, &folder);
  if (SUCCEEDED(hr)) hr = sms->GetInt(SMS_FIELD_FLAGS, &flags);
  if (FAILED(hr)) Check(hr, "read the current record");
  return sum + dt + guid + folder + flags;
}

// Whether the current record holds every field of record i.
bool CheckCurrent(IDataBase* sms, int i) {
  const Sms m = MakeSms(i);
  INT64 dt = 0, guid = 0;
  LONG folder = -1;
  INT flags = -1;
  sms->GetInt64(SMS_FIELD_TIME, &dt);
  sms->GetInt64(SMS_FIELD_GUID, &guid);
  sms->GetLong(SMS_FIELD_FOLDER, &folder);
  sms->GetInt(SMS_FIELD_FLAGS, &flags);
  return TextField(sms, SMS_FIELD_NUMBER) == m.num && TextField(sms, SMS_FIELD_DIRECTION) == m.d && TextField(sms, SMS_FIELD_TEXT) == m.txt &&
         TextField(sms, SMS_FIELD_ID) == m.id && dt == m.dt && guid == m.guid && folder == m.folder && flags == m.flags;
}

int64_t ReadAllInOrder(IServiceStorage* account, DWORD* count) {
  Check(account->Lock(StorageLockMode::kReload), "read in order: lock");
  ComPtr<IDataBase> sms = SmsDataBase(account);
  int64_t sum = 0;
  *count = sms->GetRecordCount();
  for (DWORD i = 0; i < *count; ++i) {
    const HRESULT hr = sms->MoveTo(DB_MOVE_BEGIN, LONG(i));
    if (FAILED(hr)) Check(hr, "read in order: record " + std::to_string(i));
    sum += ReadCurrent(sms.Get());
  }
  Check(account->Unlock(StorageLockMode::kReload), "read in order: unlock");
  return sum;
}

std::vector<int> LookUpOrder(int records) {
  std::vector<int> order(kLookUps);
  // A fixed seed gives the same sequence in every process and to both sides, so their look-ups
  // read the same records. Each index lies in [0, records), so records must be positive.
  std::mt19937 random(12345);
  for (int& index : order) index = int(random() % records);
  return order;
}

int64_t LookUpRecords(IServiceStorage* account, const std::vector<int>& order) {
  Check(account->Lock(StorageLockMode::kReload), "look-up: lock");
  ComPtr<IDataBase> sms = SmsDataBase(account);
  int64_t sum = 0;
  for (int index : order) {
    const HRESULT hr = sms->MoveTo(DB_MOVE_BEGIN, LONG(index));
    if (FAILED(hr)) Check(hr, "look-up: record " + std::to_string(index));
    sum += ReadCurrent(sms.Get());
  }
  Check(account->Unlock(StorageLockMode::kReload), "look-up: unlock");
  return sum;
}

void Check(sqlite3* db, int rc, int expected, const std::string& what) {
  // Without a connection there is no connection message, so the text is taken from the result
  // code.
  if (rc != expected) Fail("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

// The one value of a query that answers one row.
int64_t QueryValue(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* query = Prepare(db, sql);
  // The query must answer exactly one row: the first step has to give a row and the second has to
  // finish.
  Check(db, sqlite3_step(query), SQLITE_ROW, sql);
  const int64_t value = sqlite3_column_int64(query, 0);
  Check(db, sqlite3_step(query), SQLITE_DONE, sql);
  sqlite3_finalize(query);
  return value;
}

sqlite3* OpenSqlite(const std::string& path, const char* synchronous, const char* journal) {
  sqlite3* db = nullptr;
  Check(db, sqlite3_open(path.c_str(), &db), SQLITE_OK, "open " + path);
  // Another process holding the lock makes this connection wait up to 60 seconds instead of
  // failing at once with SQLITE_BUSY.
  Check(db, sqlite3_busy_timeout(db, 60000), SQLITE_OK, "busy time-out");
  sqlite3_stmt* mode = Prepare(db, "PRAGMA journal_mode=" + std::string(journal));
  Check(db, sqlite3_step(mode), SQLITE_ROW, "journal_mode");
  const std::string taken = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
  sqlite3_finalize(mode);
  if (strcasecmp(taken.c_str(), journal) != 0) Fail("SQLite: journal_mode " + taken + " in place of " + journal);
  // A negative cache_size is read by SQLite as KiB, so this asks for a cache of kSqliteCacheKiB
  // KiB.
  Exec(db,
       "PRAGMA synchronous=" + std::string(synchronous) + "; PRAGMA cache_size=-" + std::to_string(kSqliteCacheKiB));
  return db;
}

sqlite3* OpenSqliteMapped(const std::string& path, int64_t* mapped) {
  sqlite3* db = OpenSqlite(path, "OFF");
  // A TRUNCATE checkpoint copies the WAL's pages into the database file and empties the WAL, so
  // the mapping of the file covers every page.
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  // Whole MiB past the file's size, so that pages it gains stay mapped too.
  const int64_t bytes = (int64_t(FileSize(path)) / (1 << 20) + 2) * (1 << 20);
  *mapped = QueryValue(db, "PRAGMA mmap_size=" + std::to_string(bytes));
  return db;
}

void CreateSqliteTable(sqlite3* db, const std::string& table) {
  Exec(db, "CREATE TABLE IF NOT EXISTS " + table +
               "(num TEXT, d TEXT, dt INTEGER, txt TEXT, folder INTEGER, guid INTEGER, id TEXT, flags INTEGER)");
}

int SqliteRowCount(sqlite3* db, const std::string& table) {
  return int(QueryValue(db, "SELECT count(*) FROM " + table));
}

void BindText(sqlite3_stmt* statement, int column, const std::u16string& text) {
  // The length is given in bytes, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the
  // text, because the record m that holds it is gone after each iteration.
  sqlite3_bind_text16(statement, column, text.data(), int(text.size() * 2), SQLITE_TRANSIENT);
}

void SqliteBatch(sqlite3* db, sqlite3_stmt* insert, int first, int count) {
  Exec(db, "BEGIN");
  for (int i = first; i < first + count; ++i) {
    const Sms m = MakeSms(i);
    // Parameters 1 to 8 follow the column order of CreateSqliteTable; all eight are bound again
    // for each row.
    BindText(insert, 1, m.num);
    BindText(insert, 2, m.d);
    sqlite3_bind_int64(insert, 3, m.dt);
    BindText(insert, 4, m.txt);
    sqlite3_bind_int(insert, 5, m.folder);
    sqlite3_bind_int64(insert, 6, m.guid);
    BindText(insert, 7, m.id);
    sqlite3_bind_int(insert, 8, m.flags);
    const int rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) Check(db, rc, SQLITE_DONE, "insert row " + std::to_string(i));
    sqlite3_reset(insert);  // answers the step's error again
  }
  Exec(db, "COMMIT");
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK, "prepare " + sql);
  // sqlite3_prepare_v2 succeeds with no statement when the text holds no SQL (only blanks or a
  // comment), which this call treats as a failure.
  if (!statement) Fail("SQLite: prepare " + sql + ": no statement");
  return statement;
}

int64_t ReadRow(sqlite3_stmt* statement) {
  int64_t sum = 0;
  for (int column : {0, 1, 3, 6}) {
    // The text is fetched as UTF-16 first, so that the byte count that follows is for UTF-16; half
    // of it is the number of units.
    sqlite3_column_text16(statement, column);
    sum += sqlite3_column_bytes16(statement, column) / 2;
  }
  return sum + sqlite3_column_int64(statement, 2) + sqlite3_column_int64(statement, 5) +
         sqlite3_column_int(statement, 4) + sqlite3_column_int(statement, 7);
}

std::u16string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement, column));
  // A NULL value answers a null pointer, read as an empty string.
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
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    sum += ReadRow(select);
    ++*rows;
  }
  // The loop stops at the first step that is not a row; any result other than SQLITE_DONE there is
  // an error.
  Check(db, rc, SQLITE_DONE, "read in order");
  sqlite3_finalize(select);
  return sum;
}

int64_t SqliteLookUp(sqlite3* db, const std::vector<int>& order) {
  // BEGIN puts every look-up into one read transaction instead of one per statement.
  Exec(db, "BEGIN");
  sqlite3_stmt* select = Prepare(db, "SELECT * FROM sms WHERE rowid=?");
  int64_t sum = 0;
  for (int index : order) {
    // Rowids start at 1 in the order rows were inserted, so index 0 is rowid 1.
    sqlite3_bind_int64(select, 1, index + 1);
    const int rc = sqlite3_step(select);
    if (rc != SQLITE_ROW) Check(db, rc, SQLITE_ROW, "look-up: row " + std::to_string(index + 1));
    sum += ReadRow(select);
    // The reset readies the statement for the next rowid; the binding is replaced at the top of
    // the loop.
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  Exec(db, "COMMIT");
  return sum;
}

void DropCachedFiles(const std::string& folder) {
  std::error_code error;
  // The error_code forms do not throw: a folder or entry that cannot be read just ends or skips
  // the walk.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Dirty pages are not dropped, so the data is synced first; offset 0 and length 0 advise over
    // the whole file.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

}  // namespace storage_bench
