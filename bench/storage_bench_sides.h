// The two sides of the storage benchmark: SMS records through IDataBase in the database
// file, and the same records in SQLite; and what a process asked of the kernel.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/unknown.h"
#include "storage/service/service_storage_manager.h"

namespace storage_bench {

constexpr int kBatch = 1000;  // records per transaction
constexpr int kSqliteCacheKiB = 2048;
constexpr int kLookUps = 100000;  // records looked up by index in a look-up case

// The files of each side in a folder.
std::string DataBasePath(const std::string& folder);
std::string SqlitePath(const std::string& folder);
// The rollback-journal reference has a file of its own: the journal mode is the file's.
std::string SqliteRollbackPath(const std::string& folder);
// 0 when the file is missing.
double FileSize(const std::string& path);

struct Sms {
  std::u16string num, d, txt, id;
  INT64 dt, guid;
  LONG folder;
  INT flags;
};

// Record i's fields.
Sms MakeSms(int i);

struct Io {
  double syscalls = 0, readBytes = 0, writtenBytes = 0;
  double cpuMs = 0;  // user and system time of the process
  // Fetches asked of the kernel (madvise MADV_WILLNEED) and faults that waited for the disk.
  double fetches = 0, majorFaults = 0;
};

// This process's counts so far, from /proc/self/io, getrusage and the fetch counter.
Io ReadIo();
Io operator-(const Io& a, const Io& b);
// What this process had the block device read so far (its reads and the faults of its
// mappings), from /proc/self/io.
double DeviceReadBytes();

// This process's resident memory now, from /proc/self/status: anonymous (heap, stacks)
// apart from file pages (the mapping of the database file, the program's own code).
struct Memory {
  double anonBytes = 0, fileBytes = 0;
};
Memory ReadMemory();

// ---- The database file ----

struct DataBaseFile {
  platform::ComPtr<CServiceStorageManager> manager;

  void Open(const std::string& folder, bool create);
  void AddAccount(const char16_t* name);
  platform::ComPtr<IServiceStorage> Account(const char16_t* name);
};

platform::ComPtr<IDataBase> SmsDataBase(IServiceStorage* account);
// Appends records first .. first + count - 1 in one lock scope.
void AppendBatch(IServiceStorage* account, int first, StorageLockMode lockMode, int count = kBatch);
// Reads every field of the current record; the sum keeps the reads from being dropped.
int64_t ReadCurrent(IDataBase* sms);
// Whether the current record holds every field of record i.
bool CheckCurrent(IDataBase* sms, int i);
int64_t ReadAllInOrder(IServiceStorage* account, DWORD* count);
// kLookUps record indexes at random below `records`, the same in every process.
std::vector<int> LookUpOrder(int records);
// Reads every field of the records of `order`, in one lock scope.
int64_t LookUpRecords(IServiceStorage* account, const std::vector<int>& order);

// Every side checks what it did: a call that fails, or a count that differs from what was
// written, ends the run here, with what failed on stderr, and exit code 1 (children too:
// their parent then fails in turn).
[[noreturn]] void Fail(const std::string& what);
// Fails when `hr` is a failure.
void Check(HRESULT hr, const std::string& what);
// The records of the account's SMS table, read under Lock(kReload).
int RecordCount(IServiceStorage* account);

// ---- SQLite ----

// Fails with SQLite's message when `rc` is not `expected`.
void Check(sqlite3* db, int rc, int expected, const std::string& what);
sqlite3* OpenSqlite(const std::string& path, const char* synchronous, const char* journal = "WAL");
// Another connection to a WAL file, for reads through a mapping of at least the whole
// file (PRAGMA mmap_size), after a checkpoint that leaves every page in the file;
// *mapped receives the size the connection took.
sqlite3* OpenSqliteMapped(const std::string& path, int64_t* mapped);
void CreateSqliteTable(sqlite3* db, const std::string& table);
// Runs `sql`, checked.
void Exec(sqlite3* db, const std::string& sql);
// The rows of `table`.
int SqliteRowCount(sqlite3* db, const std::string& table);
// Inserts records first .. first + count - 1 in one transaction.
void SqliteBatch(sqlite3* db, sqlite3_stmt* insert, int first, int count = kBatch);
sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql);
int64_t ReadRow(sqlite3_stmt* statement);
bool CheckRow(sqlite3_stmt* statement, int i);
int64_t SqliteReadAll(sqlite3* db, int* rows);
// Reads every column of the rows of `order` (rowid = index + 1), in one read transaction.
int64_t SqliteLookUp(sqlite3* db, const std::vector<int>& order);

// Drops what the page cache holds of the files in `folder` (synced first, so that none is
// dirty); pages a process still maps stay.
void DropCachedFiles(const std::string& folder);

}  // namespace storage_bench
