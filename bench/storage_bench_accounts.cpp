#include "bench/storage_bench_accounts.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/side_by_side.h"
#include "bench/storage_bench_children.h"
#include "bench/storage_bench_sides.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "storage/engine/log/database_files.h"
#include "storage/service/account_marks.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/service_storage_setting.h"
#include "storage/service/setting_keys.h"
#include "storage/service/storage_database_file.h"

namespace storage_bench {

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kAccountSizes[] = {1, 10, 100, 1000};
constexpr int kColdSizes[] = {1, 100, 1000};
constexpr int kListedSizes[] = {1000, 10000};  // the accounts listed before a create
// What other members leave beside the database: files around the first takes of every
// account of a file, other members' marks around a create.
constexpr int kTakenAccounts = 1000;
constexpr int kFolderFiles = 10000;
constexpr int kOtherMarks = 9000;
constexpr uid_t kOtherMember = 4242;  // their owner, where the bench runs as root
constexpr int kOldFileAccounts = 1000;  // the two writers' file that holds much already
constexpr int kRecordsPerAccount = 100;
constexpr int kMakers = 16;  // threads adding accounts while the files are made

std::string g_root;
int g_passes = 5;
bench::PassTable g_table;
std::string g_loadBefore;

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// `prefix` and then i (appended: g++ 12 warns wrongly about "literal" + to_string).
std::string Numbered(const char* prefix, int i) {
  std::string text = prefix;
  text += std::to_string(i);
  return text;
}
std::u16string AccountName(int i) { return platform::Utf8ToUtf16(Numbered("account", i) + "@example.com"); }
std::string TableName(int i) { return Numbered("t", i); }

// A database file of `accounts` accounts and SQLite's file of as many tables, each with
// kRecordsPerAccount SMS, in a folder of their own; made once.
struct AccountFiles {
  std::string folder;
  int accounts = 0;
};
std::map<int, AccountFiles> g_files;

// Adds the accounts from several threads, as the creates pause after their commit.
void MakeAccounts(IServiceStorageManager* manager, int accounts) {
  std::atomic<int> next{0};
  std::vector<std::thread> makers;
  for (int t = 0; t < kMakers; ++t) {
    makers.emplace_back([&] {
      for (int i = next++; i < accounts; i = next++)
        Check(manager->CreateStorage(AccountName(i).c_str()), "add account " + std::to_string(i));
    });
  }
  for (std::thread& maker : makers) maker.join();
}

AccountFiles& Files(int accounts) {
  AccountFiles& files = g_files[accounts];
  if (!files.folder.empty()) return files;
  files.folder = g_root + "/accounts-" + std::to_string(accounts);
  files.accounts = accounts;
  std::filesystem::create_directories(files.folder);
  {
    DataBaseFile file;
    file.Open(files.folder, true);
    MakeAccounts(file.manager.Get(), accounts);
    for (int i = 0; i < accounts; ++i) {
      ComPtr<IServiceStorage> account = file.Account(AccountName(i).c_str());
      Check(account->Lock(StorageLockMode::kWrite), "SMS table: lock");
      const HRESULT created = account->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0});
      Check(account->Unlock(StorageLockMode::kWrite), "SMS table: unlock");
      Check(created, "SMS table");
      AppendBatch(account.Get(), 0, StorageLockMode::kReload, kRecordsPerAccount);
    }
    if (file.manager->GetStorageCount() != DWORD(accounts)) Fail("the file of " + std::to_string(accounts) + " accounts");
  }
  sqlite3* db = OpenSqlite(SqlitePath(files.folder), "OFF");
  for (int i = 0; i < accounts; ++i) {
    CreateSqliteTable(db, TableName(i));
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO " + TableName(i) + " VALUES(?,?,?,?,?,?,?,?)");
    SqliteBatch(db, insert, 0, kRecordsPerAccount);
    sqlite3_finalize(insert);
  }
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  return files;
}

// A program's open: the file, then the last account listed and its SMS counted.
struct OpenFile {
  DataBaseFile file;
  ComPtr<IServiceStorage> account;

  void Open(const std::string& folder) {
    file.Open(folder, false);
    const DWORD count = file.manager->GetStorageCount();
    if (count == 0) Fail("open: no account listed");
    OutText name;
    Check(file.manager->GetStorageName(count - 1, &name.pszText, &name.cchText), "open: the last name");
    account = file.Account(name.pszText);
    if (RecordCount(account.Get()) != kRecordsPerAccount) Fail("open: the last account's records");
  }
  void Close() {
    account = nullptr;
    file.manager = nullptr;
  }
};

sqlite3* OpenSqliteFile(const AccountFiles& files) {
  sqlite3* db = OpenSqlite(SqlitePath(files.folder), "FULL");
  if (SqliteRowCount(db, TableName(files.accounts - 1)) != kRecordsPerAccount) Fail("open: the last table's rows");
  return db;
}

std::string Sized(const char* what, int accounts) {
  return std::string(what) + ", " + std::to_string(accounts) + (accounts == 1 ? " account" : " accounts");
}

void BM_OpenClose(benchmark::State& state) {
  const int accounts = int(state.range(0));
  const AccountFiles& files = Files(accounts);
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(Sized("open", accounts), pass,
                    {{"file", [&] {
                        OpenFile open;
                        const double ms = bench::Milliseconds([&] { open.Open(files.folder); });
                        open.Close();
                        return ms;
                      }},
                     {"SQLite", [&] {
                        sqlite3* db = nullptr;
                        const double ms = bench::Milliseconds([&] { db = OpenSqliteFile(files); });
                        sqlite3_close(db);
                        return ms;
                      }}});
    g_table.RunPass(Sized("close", accounts), pass,
                    {{"file", [&] {
                        OpenFile open;
                        open.Open(files.folder);
                        return bench::Milliseconds([&] { open.Close(); });
                      }},
                     {"SQLite", [&] {
                        sqlite3* db = OpenSqliteFile(files);
                        return bench::Milliseconds([&] { sqlite3_close(db); });
                      }}});
    ++pass;
  }
}

// What each side's cold open read from the device, in KiB, pass by pass, by case.
std::map<std::string, std::map<std::string, std::vector<double>>> g_coldRead;

// `open` timed; what the device read meanwhile is kept for the case's side.
double TimedColdOpen(const std::string& name, const std::string& side, const std::function<void()>& open) {
  const double before = DeviceReadBytes();
  const double ms = bench::Milliseconds(open);
  g_coldRead[name][side].push_back((DeviceReadBytes() - before) / 1024);
  return ms;
}

// Each side's open on files the page cache holds nothing of.
void BM_ColdOpen(benchmark::State& state) {
  const int accounts = int(state.range(0));
  const AccountFiles& files = Files(accounts);
  const std::string name = Sized("open, cold", accounts);
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(name, pass++,
                    {{"file", [&] {
                        DropCachedFiles(files.folder);
                        OpenFile open;
                        const double ms = TimedColdOpen(name, "file", [&] { open.Open(files.folder); });
                        open.Close();
                        return ms;
                      }},
                     {"SQLite", [&] {
                        DropCachedFiles(files.folder);
                        sqlite3* db = nullptr;
                        const double ms = TimedColdOpen(name, "SQLite", [&] { db = OpenSqliteFile(files); });
                        sqlite3_close(db);
                        return ms;
                      }}});
  }
}

// `count` files at mark names of the database at `database` that no listed account has,
// as other members' creates in other databases of that name leave them (owned by
// kOtherMember where the bench runs as root).
void OtherMembersMarks(const std::string& database, int count) {
  for (int i = 0; i < count; ++i) {
    char digest[40];
    std::snprintf(digest, sizeof(digest), "%032x", i);
    const std::string path = database + kAccountMarkInfix + digest;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail("a mark of another member's");
    if (::geteuid() == 0) (void)::fchown(fd, kOtherMember, kOtherMember);
    ::close(fd);
  }
}

// A database whose list names `accounts` accounts, written into the manager document in
// one save, one in 16 with this user's mark beside the file, and `otherMarks` of other
// members' marks: the list as creates leave it, without their time (nothing of the
// accounts is read by a create). SQLite: a file of as many tables. Made once; each pass
// adds one more to both.
std::string ListedFiles(int accounts, int otherMarks = 0) {
  static std::map<std::pair<int, int>, std::string> made;
  std::string& folder = made[{accounts, otherMarks}];
  if (!folder.empty()) return folder;
  folder = g_root + "/listed-" + std::to_string(accounts) + "-" + std::to_string(otherMarks);
  std::filesystem::create_directories(folder);
  DataBaseFile created;
  created.Open(folder, true);
  created.manager = nullptr;
  std::u16string path;
  FormDataBasePath(platform::Utf8ToUtf16(folder).c_str(), &path);
  auto stream = ComPtr<CFileStream>::Attach(new CFileStream());
  if (!stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE,
                        path.c_str()))
    Fail("listed: open " + folder);
  auto root = ComPtr<CFileSystem>::Attach(new CFileSystem());
  Check(root->InitData(stream.Get()), "listed: the file's stack");
  ComPtr<IBasicStream> list;
  Check(root->OpenNamedStream(kManagerSettingStream, list.Put()), "listed: the manager document");
  auto document = ComPtr<CServiceStorageManagerSetting>::Attach(new CServiceStorageManagerSetting());
  Check(document->InitStream(list.Get()), "listed: read the manager document");
  std::string database;
  UINT64 id = 0;
  if (!root->DatabaseName(&database, &id)) Fail("listed: the database's name");
  const CAccountMarks marks(database, id);
  for (int i = 1; i <= accounts; ++i) {
    const std::u16string key = platform::Utf8ToUtf16(std::to_string(i));
    const std::u16string name = platform::Utf8ToUtf16(Numbered("listed", i) + "@example.com");
    Check(document->AddItem(SETTING_MANAGER_STORAGES, nullptr, key.c_str()), "listed: an entry");
    Check(document->SetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, key.c_str(), name.c_str()), "listed: a name");
    // Marks of this user's on one account in 16 (its limit, 1,024, is far below 10,000):
    // a create lists the folder's marks and looks at each, whoever made it.
    if (i % 16 == 0 && marks.Make(key, name) != CAccountMarks::Made::kMade) Fail("listed: a mark");
  }
  OtherMembersMarks(database, otherMarks);
  Check(document->SetUInt(SETTING_MANAGER_ID_MAX, nullptr, UINT(accounts)), "listed: the highest number");
  Check(document->Save(), "listed: save the manager document");
  sqlite3* db = OpenSqlite(SqlitePath(folder), "OFF");
  Exec(db, "BEGIN");
  for (int i = 0; i < accounts; ++i) CreateSqliteTable(db, TableName(i));
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return folder;
}

// One create in a file that lists `accounts` already, under the manager's write scope as
// writers take it (its time includes the 50 ms pause every create makes after its
// commit); SQLite: a table created in a file of as many tables, synchronous=FULL.
void CreatePasses(benchmark::State& state, const std::string& name, const std::string& folder, int accounts) {
  int pass = 0;
  for (auto _ : state) {
    const int thisPass = pass++;
    g_table.RunPass(name, thisPass,
                    {{"file", [&] {
                        DataBaseFile file;
                        file.Open(folder, false);
                        const std::u16string name = platform::Utf8ToUtf16(Numbered("new", thisPass) + "@example.com");
                        const double ms = bench::Milliseconds([&] {
                          Check(file.manager->Lock(StorageLockMode::kWrite), "create: lock");
                          const HRESULT created = file.manager->CreateStorage(name.c_str());
                          Check(file.manager->Unlock(StorageLockMode::kWrite), "create: unlock");
                          Check(created, "create");
                        });
                        if (file.manager->GetStorageCount() != DWORD(accounts + thisPass + 1)) Fail("create: the count");
                        return ms;
                      }},
                     {"SQLite", [&] {
                        sqlite3* db = OpenSqlite(SqlitePath(folder), "FULL");
                        const double ms = bench::Milliseconds([&] { CreateSqliteTable(db, Numbered("new", thisPass)); });
                        sqlite3_close(db);
                        return ms;
                      }}});
  }
}

void BM_CreateListed(benchmark::State& state) {
  const int accounts = int(state.range(0));
  CreatePasses(state, Sized("create, listed", accounts), ListedFiles(accounts), accounts);
}

// The same beside other members' marks: a create looks at no mark but those of listed
// accounts, and at those only once the list may reach the maker's limit.
void BM_CreateBesideMarks(benchmark::State& state) {
  const int accounts = int(state.range(0));
  // The case names fit the table's case column (30 characters).
  CreatePasses(state, "create, " + std::to_string(kOtherMarks) + " marks, " + std::to_string(accounts) + " acc.",
               ListedFiles(accounts, kOtherMarks), accounts);
}

// A database of kTakenAccounts accounts (no records) and kFolderFiles files beside it;
// made once.
const std::string& TakenFiles() {
  static const std::string folder = [] {
    const std::string made = g_root + "/taken-" + std::to_string(kTakenAccounts);
    std::filesystem::create_directories(made);
    DataBaseFile file;
    file.Open(made, true);
    MakeAccounts(file.manager.Get(), kTakenAccounts);
    std::u16string database;
    Check(FormDataBasePath(platform::Utf8ToUtf16(made).c_str(), &database), "taken: the database's name");
    OtherMembersMarks(platform::Utf16ToUtf8(database), kFolderFiles);
    return made;
  }();
  return folder;
}

// A program's first take of every account once, by a fresh opener of the file: the take
// rolls back what dead writers left under the account, which the folder's other files
// must not slow. No SQLite side: it has no per-account lock.
void BM_FirstTakes(benchmark::State& state) {
  const std::string& folder = TakenFiles();
  const std::string name =
      "first takes, " + std::to_string(kTakenAccounts) + ", " + std::to_string(kFolderFiles) + " files";
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(name, pass++, {{"file", [&] {
                                      DataBaseFile file;
                                      file.Open(folder, false);
                                      return bench::Milliseconds([&] {
                                        for (int i = 0; i < kTakenAccounts; ++i) {
                                          ComPtr<IServiceStorage> account = file.Account(AccountName(i).c_str());
                                          Check(account->Lock(StorageLockMode::kReload), "take: lock");
                                          Check(account->Unlock(StorageLockMode::kReload), "take: unlock");
                                        }
                                      });
                                    }}});
  }
}

// Two writer processes of the accounts (tables) `a` and `b`, made first, in `folder`;
// the time from their start until both are done, each side's count checked.
double TwoWriters(const std::string& folder, bool fileSide, const std::string& a, const std::string& b) {
  const int records = kLiveBatches * kBatch;
  const std::string kind = fileSide ? "file" : "sqlite";
  DataBaseFile file;
  sqlite3* sqlite = nullptr;
  if (fileSide) file.Open(folder, false);
  else sqlite = OpenSqlite(SqlitePath(folder), "OFF");
  for (const std::string& name : {a, b}) {
    if (fileSide) file.AddAccount(platform::Utf8ToUtf16(name).c_str());
    else CreateSqliteTable(sqlite, name);
  }
  const auto start = Clock::now();
  auto first = StartChild(g_root, "writer", folder, {kind, a});
  auto second = StartChild(g_root, "writer", folder, {kind, b});
  const std::string what = "two writers, " + kind;
  Collect(first, what + ", writer of " + a, records);
  Collect(second, what + ", writer of " + b, records);
  const double ms = Since(start);
  for (const std::string& name : {a, b}) {
    const int held = fileSide ? RecordCount(file.Account(platform::Utf8ToUtf16(name).c_str()).Get())
                              : SqliteRowCount(sqlite, name);
    if (held != records) Fail(what + ", " + name + ": " + std::to_string(held) + " records");
  }
  if (sqlite) sqlite3_close(sqlite);
  return ms;
}

void BM_TwoWriters(benchmark::State& state) {
  const AccountFiles& old = Files(kOldFileAccounts);
  const std::string oldCase = "two writers, file of " + std::to_string(kOldFileAccounts) + " accounts";
  int pass = 0;
  for (auto _ : state) {
    const int thisPass = pass++;
    g_table.RunPass("two writers, new file", thisPass,
                    {{"file", [&] {
                        const std::string folder = g_root + "/two-writers-file-" + std::to_string(thisPass);
                        std::filesystem::create_directories(folder);
                        DataBaseFile made;
                        made.Open(folder, true);
                        made.manager = nullptr;
                        const double ms = TwoWriters(folder, true, "two_a", "two_b");
                        std::filesystem::remove_all(folder);
                        return ms;
                      }},
                     {"SQLite", [&] {
                        const std::string folder = g_root + "/two-writers-sqlite-" + std::to_string(thisPass);
                        std::filesystem::create_directories(folder);
                        const double ms = TwoWriters(folder, false, "two_a", "two_b");
                        std::filesystem::remove_all(folder);
                        return ms;
                      }}});
    const std::string a = Numbered("w", thisPass) + "a", b = Numbered("w", thisPass) + "b";
    g_table.RunPass(oldCase, thisPass,
                    {{"file", [&] { return TwoWriters(old.folder, true, a, b); }},
                     {"SQLite", [&] { return TwoWriters(old.folder, false, a, b); }}});
  }
}

// What each side's take-each process kept per account taken, in KiB, pass by pass: its
// anonymous resident memory and its heap's bytes in use.
struct Kept {
  std::vector<double> anonKiB, heapKiB;
};
std::map<std::string, Kept> g_kept;

void BM_TakeEach(benchmark::State& state) {
  const AccountFiles& files = Files(kTakenAccounts);
  const std::string name = Sized("take each once", kTakenAccounts);
  int pass = 0;
  auto side = [&](const char* kind) {
    return [&, kind] {
      auto child = StartChild(g_root, "take-each", files.folder, {kind, std::to_string(kTakenAccounts)});
      const Figure figure = Collect(child, name + ", " + kind, kTakenAccounts);
      std::istringstream kept(figure.note);
      double anon = 0, heap = 0;
      if (!(kept >> anon >> heap)) Fail(name + ": the child's note \"" + figure.note + "\"");
      Kept& sides = g_kept[std::string(kind) == "sqlite" ? "SQLite" : kind];
      sides.anonKiB.push_back(anon);
      sides.heapKiB.push_back(heap);
      return figure.ms;
    };
  };
  for (auto _ : state)
    g_table.RunPass(name, pass++,
                    {{"file", side("file")},
                     {"file, to write", side("file, to write")},
                     {"file, let go", side("file, let go")},
                     {"SQLite", side("sqlite")}});
}

// Heap bytes in use now.
double HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd);
}

void Register(const char* name, void (*function)(benchmark::State&), const int* sizes, size_t count) {
  benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(name, function);
  for (size_t i = 0; i < count; ++i) registered->Arg(sizes[i]);
  registered->Iterations(g_passes)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

void RegisterAccountCases(const std::string& root, int passes) {
  g_root = root;
  g_passes = passes;
  g_loadBefore = Load();
  Register("BM_OpenClose", BM_OpenClose, kAccountSizes, std::size(kAccountSizes));
  Register("BM_ColdOpen", BM_ColdOpen, kColdSizes, std::size(kColdSizes));
  Register("BM_TwoWriters", BM_TwoWriters, nullptr, 0);
  Register("BM_CreateListed", BM_CreateListed, kListedSizes, std::size(kListedSizes));
  Register("BM_CreateBesideMarks", BM_CreateBesideMarks, &kTakenAccounts, 1);
  Register("BM_FirstTakes", BM_FirstTakes, nullptr, 0);
  Register("BM_TakeEach", BM_TakeEach, nullptr, 0);
}

int ChildTakeEach(const std::string& folder, const std::string& kind, int accounts) {
  const Io before = ReadIo();
  const auto start = Clock::now();
  DataBaseFile file;
  sqlite3* db = nullptr;
  if (kind == "sqlite") db = OpenSqlite(SqlitePath(folder), "FULL");
  else file.Open(folder, false);
  const StorageLockMode mode = kind == "file, to write" ? StorageLockMode::kWrite : StorageLockMode::kReload;
  const double anonOpen = ReadMemory().anonBytes, heapOpen = HeapInUse();
  // Held, as a program holds the accounts it serves, until what they keep is measured; "let
  // go": each let go after its take, so that what the file keeps of accounts no one holds shows.
  std::vector<ComPtr<IServiceStorage>> taken;
  for (int i = 0; i < accounts; ++i) {
    if (db) {
      if (SqliteRowCount(db, TableName(i)) != kRecordsPerAccount) Fail("take each: table " + TableName(i));
      continue;
    }
    ComPtr<IServiceStorage> account = file.Account(AccountName(i).c_str());
    Check(account->Lock(mode), "take each: lock");
    Check(account->Unlock(mode), "take each: unlock");
    if (kind != "file, let go") taken.push_back(std::move(account));
  }
  const double ms = Since(start);
  std::ostringstream note;
  note << (ReadMemory().anonBytes - anonOpen) / 1024 / accounts << ' ' << (HeapInUse() - heapOpen) / 1024 / accounts;
  std::printf("%s\n", Report(ms, ReadIo() - before, accounts, 0, 0, note.str()).c_str());
  if (db) sqlite3_close(db);
  return 0;
}

void PrintAccountTable() {
  g_table.Print("Files of many accounts against SQLite files of as many tables (" +
                std::to_string(kRecordsPerAccount) + " SMS each); load average (1, 5, 15 min) at the start " +
                g_loadBefore + ", at the end " + Load());
  if (!g_kept.empty()) {
    std::printf("\nWhat a process keeps per account taken once (take each once, %d accounts), KiB: anonymous "
                "resident memory and the heap's bytes in use (mallinfo2), against the same after the open; median "
                "and range over the passes\n",
                kTakenAccounts);
    std::printf("%-16s %10s %19s %10s %19s\n", "side", "anon KiB", "range", "heap KiB", "range");
    for (const auto& [side, kept] : g_kept)
      std::printf("%-16s %10.1f %19s %10.1f %19s\n", side.c_str(), bench::Median(kept.anonKiB),
                  bench::Range(kept.anonKiB, 1).c_str(), bench::Median(kept.heapKiB),
                  bench::Range(kept.heapKiB, 1).c_str());
  }
  if (g_coldRead.empty()) return;
  std::printf("\nWhat the cold opens read from the device (/proc/self/io read_bytes), KiB: median and range over "
              "the passes; ratio: the file's median over SQLite's\n");
  std::printf("%-30s %12s %19s %12s %19s %7s\n", "case", "file", "range", "SQLite", "range", "ratio");
  for (const auto& [name, sides] : g_coldRead) {
    const auto file = sides.find("file"), sqlite = sides.find("SQLite");
    if (file == sides.end() || sqlite == sides.end()) continue;
    const double ours = bench::Median(file->second), theirs = bench::Median(sqlite->second);
    std::printf("%-30s %12.0f %19s %12.0f %19s %7.1f\n", name.c_str(), ours, bench::Range(file->second, 0).c_str(),
                theirs, bench::Range(sqlite->second, 0).c_str(), theirs > 0 ? ours / theirs : 0.0);
  }
}

}  // namespace storage_bench
