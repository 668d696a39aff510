#include "bench/storage_bench_sides.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

Sms MakeSms(int i) {
  const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
  return {u"+86138" + n, u"in", u"Message number " + n + u", a short text as phones send them.", u"id-" + n,
          INT64(1700000000000) + i, INT64(i) * 7919, LONG(i % 3), INT(i & 1)};
}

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
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  io.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return io;
}

double DeviceReadBytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  double value = 0;
  while (in >> key >> value) {
    if (key == "read_bytes:") return value;
  }
  return 0;
}

Io operator-(const Io& a, const Io& b) {
  return {a.syscalls - b.syscalls, a.readBytes - b.readBytes, a.writtenBytes - b.writtenBytes, a.cpuMs - b.cpuMs};
}

Memory ReadMemory() {
  std::ifstream in("/proc/self/status");
  Memory memory;
  std::string key;
  while (in >> key) {
    double kiB = 0;
    if (key == "RssAnon:" && in >> kiB) memory.anonBytes = kiB * 1024;
    else if (key == "RssFile:" && in >> kiB) memory.fileBytes = kiB * 1024;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return memory;
}

void DataBaseFile::Open(const std::string& folder, bool create) {
  std::u16string path;
  FormDataBasePath(platform::Utf8ToUtf16(folder).c_str(), &path);
  if (create) CreateDataBaseFile(path);
  manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
  manager->InitData(path.c_str());
}
void DataBaseFile::AddAccount(const char16_t* name) {
  manager->Lock(StorageLockMode::kWrite);
  manager->CreateStorage(name);
  manager->Unlock(StorageLockMode::kWrite);
  ComPtr<IServiceStorage> account = Account(name);
  account->Lock(StorageLockMode::kWrite);
  account->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0});
  account->Unlock(StorageLockMode::kWrite);
}
ComPtr<IServiceStorage> DataBaseFile::Account(const char16_t* name) {
  ComPtr<IServiceStorage> account;
  manager->GetStorage(name, 0, account.Put());
  return account;
}

ComPtr<IDataBase> SmsDataBase(IServiceStorage* account) {
  ComPtr<IDataBase> sms;
  account->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0);
  return sms;
}

void AppendBatch(IServiceStorage* account, int first, StorageLockMode lockMode, int count) {
  account->Lock(lockMode);
  ComPtr<IDataBase> sms = SmsDataBase(account);
  for (int i = first; i < first + count; ++i) {
    const Sms m = MakeSms(i);
    DWORD record = 0;
    sms->AppendRecord(&record);
    sms->MoveTo(DB_MOVE_BEGIN, LONG(record));
    sms->SetFieldString(SMS_FIELD_NUMBER, m.num.data(), DWORD(m.num.size()));
    sms->SetFieldString(SMS_FIELD_DIRECTION, m.d.data(), DWORD(m.d.size()));
    sms->SetInt64(SMS_FIELD_TIME, m.dt);
    sms->SetFieldString(SMS_FIELD_TEXT, m.txt.data(), DWORD(m.txt.size()));
    sms->SetLong(SMS_FIELD_FOLDER, m.folder);
    sms->SetInt64(SMS_FIELD_GUID, m.guid);
    sms->SetFieldString(SMS_FIELD_ID, m.id.data(), DWORD(m.id.size()));
    sms->SetInt(SMS_FIELD_FLAGS, m.flags);
  }
  sms->Flush();
  account->Unlock(lockMode);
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
  for (RECORD_FIELD id : {SMS_FIELD_NUMBER, SMS_FIELD_DIRECTION, SMS_FIELD_TEXT, SMS_FIELD_ID}) {
    sms->GetFieldString(id, &text.pszText, &text.cchText);
    sum += text.cchText;
  }
  INT64 dt = 0, guid = 0;
  LONG folder = 0;
  INT flags = 0;
  sms->GetInt64(SMS_FIELD_TIME, &dt);
  sms->GetInt64(SMS_FIELD_GUID, &guid);
  sms->GetLong(SMS_FIELD_FOLDER, &folder);
  sms->GetInt(SMS_FIELD_FLAGS, &flags);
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
  account->Lock(StorageLockMode::kReload);
  ComPtr<IDataBase> sms = SmsDataBase(account);
  int64_t sum = 0;
  *count = sms->GetRecordCount();
  for (DWORD i = 0; i < *count; ++i) {
    sms->MoveTo(DB_MOVE_BEGIN, LONG(i));
    sum += ReadCurrent(sms.Get());
  }
  account->Unlock(StorageLockMode::kReload);
  return sum;
}

std::vector<int> LookUpOrder(int records) {
  std::vector<int> order(kLookUps);
  std::mt19937 random(12345);
  for (int& index : order) index = int(random() % records);
  return order;
}

int64_t LookUpRecords(IServiceStorage* account, const std::vector<int>& order) {
  account->Lock(StorageLockMode::kReload);
  ComPtr<IDataBase> sms = SmsDataBase(account);
  int64_t sum = 0;
  for (int index : order) {
    sms->MoveTo(DB_MOVE_BEGIN, LONG(index));
    sum += ReadCurrent(sms.Get());
  }
  account->Unlock(StorageLockMode::kReload);
  return sum;
}

sqlite3* OpenSqlite(const std::string& path, const char* synchronous, const char* journal) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  const std::string pragmas = "PRAGMA journal_mode=" + std::string(journal) +
                              "; PRAGMA synchronous=" + std::string(synchronous) + "; PRAGMA cache_size=-" +
                              std::to_string(kSqliteCacheKiB) + ";";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  return db;
}

sqlite3* OpenSqliteMapped(const std::string& path, int64_t* mapped) {
  sqlite3* db = OpenSqlite(path, "OFF");
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  // Whole MiB past the file's size, so that pages it gains stay mapped too.
  const int64_t bytes = (int64_t(FileSize(path)) / (1 << 20) + 2) * (1 << 20);
  sqlite3_exec(db, ("PRAGMA mmap_size=" + std::to_string(bytes)).c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA mmap_size", -1, &query, nullptr);
  *mapped = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
  sqlite3_finalize(query);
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

void SqliteBatch(sqlite3* db, sqlite3_stmt* insert, int first, int count) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = first; i < first + count; ++i) {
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

int64_t SqliteLookUp(sqlite3* db, const std::vector<int>& order) {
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
  return sum;
}

void DropCachedFiles(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

}  // namespace storage_bench
