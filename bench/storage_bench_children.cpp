#include "bench/storage_bench_children.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/storage_bench_accounts.h"
#include "platform/base/convert.h"

namespace storage_bench {

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool ParseReport(const std::string& line, Figure* figure) {
  std::istringstream in(line);
  in >> figure->ms >> figure->waitMs >> figure->wallMs >> figure->io.syscalls >> figure->io.readBytes >>
      figure->io.writtenBytes >> figure->io.cpuMs >> figure->records >> figure->memory.anonBytes >>
      figure->memory.fileBytes >> figure->io.fetches >> figure->io.majorFaults;
  if (!in) return false;
  std::getline(in >> std::ws, figure->note);
  return true;
}

// Whether the parent has closed this process's input: its sign that the writer has ended.
bool InputEnded() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace

// A child answers one line: "<ms> <wait ms> <wall ms> <syscalls> <bytes read> <bytes written>
// <cpu ms> <records> <anonymous bytes> <file bytes> <fetches> <major faults> [note]".
std::string Report(double ms, const Io& io, double records, double waitMs, double wallMs, const std::string& note) {
  const Memory memory = ReadMemory();
  std::ostringstream out;
  out << ms << ' ' << waitMs << ' ' << wallMs << ' ' << io.syscalls << ' ' << io.readBytes << ' ' << io.writtenBytes
      << ' ' << io.cpuMs << ' ' << records << ' ' << memory.anonBytes << ' ' << memory.fileBytes << ' ' << io.fetches
      << ' ' << io.majorFaults;
  if (!note.empty()) out << ' ' << note;
  return out.str();
}

testing_support::ChildProcess StartChild(const std::string& root, const std::string& role, const std::string& folder,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> all{"--child", role, root, folder};
  all.insert(all.end(), args.begin(), args.end());
  return testing_support::ChildProcess::Start("storage_bench", all);
}

Figure Collect(testing_support::ChildProcess& child, const std::string& what, double records) {
  const std::optional<std::string> line = child.ReadLine(std::chrono::minutes(10));
  const int status = child.Wait(std::chrono::minutes(1));
  if (!line) Fail(what + ": the child gave no figures");
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(what + ": the child did not end well");
  Figure figure;
  if (!ParseReport(*line, &figure)) Fail(what + ": the child answered \"" + *line + "\"");
  if (records >= 0 && figure.records != records) {
    Fail(what + ": " + std::to_string(figure.records) + " records in place of " + std::to_string(records));
  }
  return figure;
}

namespace {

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

// Looks records up by index among the first `size` (the TARGET argument) on files the
// page cache has dropped (DropCachedFiles): the time opens the file and makes the look-ups.
int ChildColdLookUp(const std::string& folder, const std::string& kind, int size) {
  const std::vector<int> order = LookUpOrder(size);
  DropCachedFiles(folder);
  const Io before = ReadIo();
  const double deviceBefore = DeviceReadBytes();
  const auto start = Clock::now();
  double openMs = 0, openRead = 0;
  if (kind == "file") {
    DataBaseFile file;
    file.Open(folder, false);
    ComPtr<IServiceStorage> account = file.Account(kAccount);
    openMs = Since(start);
    openRead = DeviceReadBytes() - deviceBefore;
    benchmark::DoNotOptimize(LookUpRecords(account.Get(), order));
  } else {
    int64_t mapped = 0;
    sqlite3* db = kind == "sqlite-mmap" ? OpenSqliteMapped(SqlitePath(folder), &mapped)
                                        : OpenSqlite(SqlitePath(folder), "FULL");
    openMs = Since(start);
    openRead = DeviceReadBytes() - deviceBefore;
    benchmark::DoNotOptimize(SqliteLookUp(db, order));
    sqlite3_close(db);
  }
  const double ms = Since(start);
  std::ostringstream note;
  note << "opened in " << openMs << " ms, " << openRead / (1 << 20) << " MiB read from the device; "
       << (DeviceReadBytes() - deviceBefore) / (1 << 20) << " MiB in all";
  std::printf("%s\n", Report(ms, ReadIo() - before, kLookUps, 0, 0, note.str()).c_str());
  return 0;
}

// Appends kLiveBatches batches to the account (or table), durably. With `pause`, it waits
// briefly after each batch so that a reader waiting for the account mutex gets it (the
// mutex is not fair); the figure is the time inside the batches. Its note: the time the
// open took (up to the first batch), the time inside the batches and the longest batch.
int ChildWriter(const std::string& folder, const std::string& kind, const std::string& target, bool pause) {
  const auto opening = Clock::now();
  Io before;
  double ms = 0, openMs = 0, longest = 0;
  auto batches = [&](auto&& append) {
    openMs = Since(opening);
    before = ReadIo();
    for (int b = 0; b < kLiveBatches; ++b) {
      const auto start = Clock::now();
      append(b * kBatch);
      const double batch = Since(start);
      ms += batch;
      longest = std::max(longest, batch);
      if (pause) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  if (kind == "file") {
    DataBaseFile file;
    file.Open(folder, false);
    ComPtr<IServiceStorage> account = file.Account(platform::Utf8ToUtf16(target).c_str());
    batches([&](int first) { AppendBatch(account.Get(), first, StorageLockMode::kWrite); });
  } else {
    sqlite3* db = OpenSqlite(SqlitePath(folder), "FULL");
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO " + target + " VALUES(?,?,?,?,?,?,?,?)");
    batches([&](int first) { SqliteBatch(db, insert, first); });
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  std::ostringstream note;
  note << std::fixed << std::setprecision(1) << "opened in " << openMs << " ms, batches " << ms << " ms, longest "
       << longest << " ms";
  std::printf("%s\n", Report(ms, ReadIo() - before, kLiveBatches * kBatch, 0, 0, note.str()).c_str());
  return 0;
}

// Loops until it has seen every record of the writer, or its input ends (the parent's sign
// that the writer has ended: one more loop must then see every record): take the read
// lock, check the last 100 records. Between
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
      const bool lastLoop = InputEnded();
      const auto start = Clock::now();
      const int last = count;
      Check(account->Lock(StorageLockMode::kReload), "reader: lock");
      const auto locked = Clock::now();
      ComPtr<IDataBase> sms = SmsDataBase(account.Get());
      count = int(sms->GetRecordCount());
      for (int i = std::max(0, count - kReaderWindow); i < count; ++i, ++checked) {
        if (FAILED(sms->MoveTo(DB_MOVE_BEGIN, i)) || !CheckCurrent(sms.Get(), i)) ++wrong;
      }
      Check(account->Unlock(StorageLockMode::kReload), "reader: unlock");
      if (lastLoop && count < total) Fail("reader: the writer ended at " + std::to_string(count) + " records");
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
      const bool lastLoop = InputEnded();
      const auto start = Clock::now();
      const int previous = count;
      Exec(db, "BEGIN");
      const auto locked = Clock::now();
      Check(db, sqlite3_step(last), SQLITE_ROW, "reader: last row");
      count = sqlite3_column_int(last, 0);
      sqlite3_reset(last);
      sqlite3_bind_int64(window, 1, std::max(0, count - kReaderWindow));
      int rc = SQLITE_ROW;
      for (int i = std::max(0, count - kReaderWindow); (rc = sqlite3_step(window)) == SQLITE_ROW; ++i, ++checked) {
        if (!CheckRow(window, i)) ++wrong;
      }
      Check(db, rc, SQLITE_DONE, "reader: window");
      sqlite3_reset(window);
      Exec(db, "COMMIT");
      if (lastLoop && count < total) Fail("reader: the writer ended at " + std::to_string(count) + " rows");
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
  if (wrong > 0) Fail("reader: " + std::to_string(wrong) + " records read wrong");
  std::ostringstream note;
  note << loops << " loops; lock wait " << waitMs << " ms (" << (loops ? waitMs / loops : 0) << " each); work "
       << workMs << " ms (" << (loops ? workMs / loops : 0) << " each); " << checked << " records checked, "
       << (workMs > 0 ? checked / workMs * 1000 : 0) << "/s of work, " << (wallMs > 0 ? checked / wallMs * 1000 : 0)
       << "/s of the run; " << changes << " new counts seen; " << wrong << " wrong";
  std::printf("%s\n", Report(workMs, ReadIo() - before, checked, waitMs, wallMs, note.str()).c_str());
  return 0;
}

}  // namespace

bool IsChild(int argc, char** argv) { return argc > 2 && std::strcmp(argv[1], "--child") == 0; }

// --child ROLE ROOT FOLDER KIND [TARGET]
int RunChild(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string role = argv[2];
  setenv("VANTYX_ROOT", argv[3], 1);
  const std::string folder = argv[4];
  const std::string kind = argv[5];
  const std::string target = argc > 6 ? argv[6] : "";
  if (role == "cold-read") return kind == "file" ? ChildColdReadDataBase(folder) : ChildColdReadSqlite(folder);
  if (role == "cold-look-up") return ChildColdLookUp(folder, kind, std::atoi(target.c_str()));
  if (role == "writer") return ChildWriter(folder, kind, target, false);
  if (role == "paced-writer") return ChildWriter(folder, kind, target, true);
  if (role == "reader") return ChildReader(folder, kind, target);
  if (role == "take-each") return ChildTakeEach(folder, kind, std::atoi(target.c_str()));
  return 2;
}

}  // namespace storage_bench
