// 100,000 SMS records through IDataBase in an account of the database file, and the same
// workload in SQLite (WAL, synchronous=NORMAL, one table, a transaction per 1,000
// records), side by side in one run. Prints the ratio per operation and both file sizes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "storage/service/account_kinds.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"

namespace {

using platform::ComPtr;

constexpr int kRecords = 100000;
constexpr int kBatch = 1000;
// SMS fields.
enum : DWORD { F_NUM = 0x1, F_D = 0x2, F_TXT = 0x3, F_DT = 0x4, F_FOLDER = 0x7, F_GUID = 0x8, F_ID = 0xa, F_FLAGS = 0xb };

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

std::string g_folder;
std::map<std::string, double> g_milliseconds;

std::string DataBasePath() { return g_folder + "/VantyxStorage.db"; }
std::string SqlitePath() { return g_folder + "/sms.sqlite"; }

// ---- The database file ----

ComPtr<CServiceStorageManager> g_manager;
ComPtr<IServiceStorage> g_account;

void OpenAccount() {
  std::u16string path;
  FormDataBasePath(platform::Utf8ToUtf16(g_folder).c_str(), &path);
  CreateDataBaseFile(path);
  g_manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
  g_manager->InitData(path.c_str());
  g_manager->Lock(6);
  g_manager->CreateStorage(u"bench@example.com");
  g_manager->Unlock(6);
  g_manager->GetStorage(u"bench@example.com", 0, g_account.Put());
  g_account->Lock(6);
  g_account->CreateDataBase(ACCOUNT_KIND_SMS, 0);
  g_account->Unlock(6);
}

ComPtr<IDataBase> SmsDataBase() {
  ComPtr<IDataBase> sms;
  g_account->GetDataBase(ACCOUNT_KIND_SMS, 0, sms.Put(), 0);
  return sms;
}

void BM_Insert_DataBase(benchmark::State& state) {
  for (auto _ : state) {
    for (int first = 0; first < kRecords; first += kBatch) {
      g_account->Lock(6);
      ComPtr<IDataBase> sms = SmsDataBase();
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
      g_account->Unlock(6);
    }
  }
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

void BM_ReadInOrder_DataBase(benchmark::State& state) {
  for (auto _ : state) {
    g_account->Lock(4);
    ComPtr<IDataBase> sms = SmsDataBase();
    int64_t sum = 0;
    const DWORD count = sms->GetRecordCount();
    for (DWORD i = 0; i < count; ++i) {
      sms->MoveTo(DB_MOVE_BEGIN, LONG(i));
      sum += ReadCurrent(sms.Get());
    }
    g_account->Unlock(4);
    benchmark::DoNotOptimize(sum);
    if (count != DWORD(kRecords)) state.SkipWithError("record count");
  }
}

void BM_LookUp_DataBase(benchmark::State& state) {
  const std::vector<int> order = LookupOrder();
  for (auto _ : state) {
    g_account->Lock(4);
    ComPtr<IDataBase> sms = SmsDataBase();
    int64_t sum = 0;
    for (int index : order) {
      sms->MoveTo(DB_MOVE_BEGIN, LONG(index));
      sum += ReadCurrent(sms.Get());
    }
    g_account->Unlock(4);
    benchmark::DoNotOptimize(sum);
  }
}

// ---- SQLite ----

sqlite3* g_sqlite = nullptr;

void OpenSqlite() {
  sqlite3_open(SqlitePath().c_str(), &g_sqlite);
  sqlite3_exec(g_sqlite, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(g_sqlite,
               "CREATE TABLE sms(num TEXT, d TEXT, dt INTEGER, txt TEXT, folder INTEGER, guid INTEGER, id TEXT, "
               "flags INTEGER)",
               nullptr, nullptr, nullptr);
}

void BindText(sqlite3_stmt* statement, int column, const std::u16string& text) {
  sqlite3_bind_text16(statement, column, text.data(), int(text.size() * 2), SQLITE_TRANSIENT);
}

void BM_Insert_SQLite(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(g_sqlite, "INSERT INTO sms VALUES(?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    for (int first = 0; first < kRecords; first += kBatch) {
      sqlite3_exec(g_sqlite, "BEGIN", nullptr, nullptr, nullptr);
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
      sqlite3_exec(g_sqlite, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
  }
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

void BM_ReadInOrder_SQLite(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(g_sqlite, "SELECT * FROM sms ORDER BY rowid", -1, &select, nullptr);
    int64_t sum = 0;
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += ReadRow(select);
      ++rows;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    if (rows != kRecords) state.SkipWithError("row count");
  }
}

void BM_LookUp_SQLite(benchmark::State& state) {
  const std::vector<int> order = LookupOrder();
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(g_sqlite, "SELECT * FROM sms WHERE rowid=?", -1, &select, nullptr);
    int64_t sum = 0;
    for (int index : order) {
      sqlite3_bind_int64(select, 1, index + 1);
      if (sqlite3_step(select) == SQLITE_ROW) sum += ReadRow(select);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
  }
}

// Keeps each figure for the comparison printed at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) g_milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

double FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? double(info.st_size) : 0;
}

}  // namespace

BENCHMARK(BM_Insert_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Insert_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadInOrder_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadInOrder_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookUp_DataBase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookUp_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  char folder[] = "/tmp/vantyx-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_folder = folder;
  setenv("VANTYX_ROOT", folder, 1);
  benchmark::Initialize(&argc, argv);
  OpenAccount();
  OpenSqlite();
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\n%-12s %12s %12s %10s\n", "operation", "file (ms)", "SQLite (ms)", "ratio");
  for (const char* operation : {"Insert", "ReadInOrder", "LookUp"}) {
    const double ours = g_milliseconds[std::string("BM_") + operation + "_DataBase/iterations:1/real_time"];
    const double theirs = g_milliseconds[std::string("BM_") + operation + "_SQLite/iterations:1/real_time"];
    std::printf("%-12s %12.1f %12.1f %10.2f\n", operation, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  }
  g_account = nullptr;
  g_manager = nullptr;
  sqlite3_close(g_sqlite);
  std::printf("\nfile sizes: VantyxStorage.db %.0f bytes, SQLite %.0f bytes (with its WAL %.0f)\n",
              FileSize(DataBasePath()), FileSize(SqlitePath()), FileSize(SqlitePath()) + FileSize(SqlitePath() + "-wal"));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
