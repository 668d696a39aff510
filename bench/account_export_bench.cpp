// The CSV export a user runs on the SMS of an account, against the sqlite3 shell's CSV
// export of the same rows from a file. 100,000 SMS (VANTYX_BENCH_RECORDS picks another
// count) are written once to an account of a database file and to a table of a SQLite
// file. Then each pass runs both sides, one after the other, the side that starts moving
// on by one each pass (bench/side_by_side.h; VANTYX_BENCH_PASSES, 5 unless set):
//   export   as CDataViewCommands::ExportTo does it: the account's lock (flag 1) held, its
//            SMS record database wrapped in the main program's proxy, the delivered SMS
//            format (its four columns, with a header line), UTF-8, to a new file; as
//            shipped (the file flushed to the disk before its rename) and with the flush
//            skipped
//   shell    `sqlite3 -batch -csv -header FILE "SELECT num, d, dt, txt FROM sms"` (.mode
//            csv), its output sent to a file, the process's start and end included; never
//            flushed; and the same with its output flushed to the disk once it has ended
//            (fsync), which makes the same promise as the export as shipped
// Prints each side's median and range over the passes and its ratios to the plain shell's
// pass by pass, then the export's against the shell with its output flushed. Without a
// sqlite3 shell on the PATH the shell rows are skipped with a message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "bench/storage_bench_sides.h"
#include "main_program/csv/csv_export.h"
#include "main_program/csv/file_text_encoder.h"
#include "main_program/doc/local_database.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "tests/support/temp_root.h"

extern char** environ;

// While set, the export's flush of its file before the rename is skipped, to show what it
// costs; the shell never flushes. The commit's call lands here rather than in the C library.
bool g_skipFlush = false;
extern "C" int fsync(int fd) { return g_skipFlush ? 0 : int(syscall(SYS_fsync, fd)); }

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;
using namespace storage_bench;

const char16_t* const kAccount = u"export@example.com";
constexpr LONG kSmsFormat = 1;

std::string g_folder;
std::string g_shell;  // the sqlite3 shell, empty when there is none
int g_records = 100000;
bench::PassTable g_table;
constexpr const char* kCase = "SMS of an account to CSV";
constexpr const char* kShellFlushed = "shell, output flushed";

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int FromEnvironment(const char* name, int otherwise) {
  const char* chosen = std::getenv(name);
  const int value = chosen ? std::atoi(chosen) : 0;
  return value > 0 ? value : otherwise;
}

std::string FindShell() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/sqlite3";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

struct Files {
  DataBaseFile file;
  ComPtr<IServiceStorage> account;
};

Files& TheFiles() {
  static Files files;
  return files;
}

// The same rows on both sides, written once.
void Fill() {
  Files& files = TheFiles();
  files.file.Open(g_folder, true);
  files.file.AddAccount(kAccount);
  files.account = files.file.Account(kAccount);
  for (int first = 0; first < g_records; first += kBatch)
    AppendBatch(files.account.Get(), first, StorageLockMode::kReload, std::min(kBatch, g_records - first));
  sqlite3* db = OpenSqlite(SqlitePath(g_folder), "OFF");
  CreateSqliteTable(db, "sms");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO sms VALUES(?,?,?,?,?,?,?,?)");
  for (int first = 0; first < g_records; first += kBatch) SqliteBatch(db, insert, first, std::min(kBatch, g_records - first));
  sqlite3_finalize(insert);
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// The export's time in ms; *ok false when it failed.
double Export(bool flush, bool* ok) {
  Files& files = TheFiles();
  const std::u16string format = platform::Utf8ToUtf16(platform::GetExecutableFolder()) + u"SmsCsvFormat.xml";
  const std::u16string target = platform::Utf8ToUtf16(g_folder + "/export.csv");
  g_skipFlush = !flush;
  const auto start = Clock::now();
  if (FAILED(files.account->Lock(StorageLockMode::kRead))) {
    *ok = false;
    return Since(start);
  }
  HRESULT hr = E_FAIL;
  {
    auto database = ComPtr<CLocalDataBase>::Attach(new CLocalDataBase(SmsDataBase(files.account.Get()).Get()));
    CCSVExport exporter;
    hr = exporter.LoadFormat(format.c_str());
    if (SUCCEEDED(hr)) hr = exporter.Export(database.Get(), target.c_str(), kSmsFormat, CSV_ENCODING_UTF8);
  }
  files.account->Unlock(StorageLockMode::kRead);
  const double ms = Since(start);
  g_skipFlush = false;
  *ok = SUCCEEDED(hr) && *ok;
  return ms;
}

// The shell's time in ms, its start and end included, and with `flush` the flush of its
// output to the disk; *ok false when it failed.
double Shell(bool flush, bool* ok) {
  const std::string output = g_folder + "/shell.csv";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{g_shell, "-batch", "-csv", "-header", SqlitePath(g_folder),
                                "SELECT num, d, dt, txt FROM sms"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, g_shell.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ran = spawned == 0 && waitpid(pid, &status, 0) == pid;
  if (flush) {
    const int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
    ran = fd >= 0 && fsync(fd) == 0 && ran;
    if (fd >= 0) close(fd);
  }
  const double ms = Since(start);
  *ok = ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 && *ok;
  return ms;
}

void BM_ExportAgainstShell(benchmark::State& state) {
  int pass = 0;
  bool ok = true;
  for (auto _ : state) {
    std::vector<bench::Side> sides{{"export", [&] { return Export(true, &ok); }},
                                   {"export, no flush", [&] { return Export(false, &ok); }}};
    if (!g_shell.empty()) {
      sides.push_back({kShellFlushed, [&] { return Shell(true, &ok); }});
      sides.push_back({"shell", [&] { return Shell(false, &ok); }});
    }
    g_table.RunPass(kCase, pass++, sides);
  }
  if (!ok) state.SkipWithError("a side failed");
}

}  // namespace

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  g_folder = root.Path();
  g_records = FromEnvironment("VANTYX_BENCH_RECORDS", 100000);
  g_shell = FindShell();
  if (g_shell.empty()) std::printf("no sqlite3 shell on the PATH: the shell row is skipped\n");
  benchmark::Initialize(&argc, argv);
  Fill();
  benchmark::RegisterBenchmark("BM_ExportAgainstShell", BM_ExportAgainstShell)
      ->Iterations(bench::Passes())
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print(std::to_string(g_records) + " SMS from an account" +
                (g_shell.empty() ? "" : "; the reference: the sqlite3 shell's CSV export of the same rows"));
  if (g_shell.empty()) {
    std::printf("shell rows skipped: no sqlite3 shell on the PATH\n");
  } else {
    // The export as shipped against the shell with the same promise, pass by pass.
    const std::vector<double> exported = g_table.Times(kCase, "export");
    const std::vector<double> flushed = g_table.Times(kCase, kShellFlushed);
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(exported.size(), flushed.size()); ++i) {
      if (flushed[i] > 0) ratios.push_back(exported[i] / flushed[i]);
    }
    std::printf("export / shell, output flushed: %.2f (%s)\n", bench::Median(ratios), bench::Range(ratios).c_str());
  }
  TheFiles().account = nullptr;
  TheFiles().file.manager = nullptr;
  benchmark::Shutdown();
  return 0;
}
