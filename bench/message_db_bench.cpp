// Received messages (Chinese texts, Base64 content, 50 senders) stored one unit per message,
// as the incoming-message handler stores them: lock and open data.db, ask whether the
// sender's table exists (create it when not), insert or replace the row bound, close.
// The reference is bare SQLite doing the same units on the same rows: open, the same
// existence query and create, a prepared and bound insert or replace, close. The sides
// alternate over the passes on fresh files (bench/side_by_side.h); each one's median and
// range count. Beside the ratio (goal: 0.90 or more), one unit holding all rows in one
// transaction, as a third side.
//
// 5,000 messages unless VANTYX_BENCH_SIZES (e.g. "2000,10000") picks other counts. A unit
// costs about as much at any count (SQLite reads the schema of the 50 tables at every
// open), some 1 to 2 ms on each side, so that 100,000 messages take several minutes a pass.
//
// The files live in /dev/shm when it is there (VANTYX_BENCH_DIR chooses another folder),
// so that the figures weigh the code and not the disk's flushes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "common/text/base64.h"
#include "transfer_program/messaging/message_database.h"

namespace {

constexpr int kSenders = 50;

struct Message {
  std::string table;
  std::vector<std::string> values;  // senderid, recvid, smt, cmt, id, content, flag, iswho
};
std::vector<Message> g_messages;
std::string g_folder;

std::vector<Message> MakeMessages(int count) {
  const std::string words[] = {"你好", "中文消息", "今天天气很好", "明天见", "ok"};
  std::mt19937 random(42);
  std::vector<Message> messages;
  messages.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    std::string text;
    const int parts = 1 + int(random() % 12);
    for (int p = 0; p < parts; ++p) text += words[random() % 5];
    const std::string sender = std::to_string(100 + random() % kSenders);
    std::string content = "[{\"type\":\"1\",\"value\":\"";
    content += Base64Encode(text.data(), text.size());
    content += "\"}]";
    Message m;
    m.table = MessageTableName(sender);
    m.values = {sender,
                "1",
                std::to_string(1700000000000LL + i),
                std::to_string(1700000000 + i / 10),
                std::to_string(1000000 + i),
                content,
                "false",
                "false"};
    messages.push_back(std::move(m));
  }
  return messages;
}

std::string FreshPath(const char* name) {
  const std::string path = g_folder + "/" + name;
  for (const char* suffix : {"", "-journal"}) ::unlink((path + suffix).c_str());
  return path;
}

std::string CreateColumns() { return ColumnList(kMessageColumnDefs, 8, "  "); }

void StoreThroughUnits(CMessageDatabase& database, const std::string& path) {
  const std::string columns = CreateColumns();
  for (const Message& m : g_messages) {
    DbUnit unit(database, path);
    if (!unit.IsOpen()) continue;
    bool exists = false;
    unit->TableExists(m.table, &exists);
    if (!exists) unit->CreateTable(m.table, columns);
    unit->InsertOrReplace(m.table, {m.values[0], m.values[1], m.values[2], m.values[3], m.values[4], m.values[5],
                                    m.values[6], m.values[7]});
  }
}

void StoreInOneTransaction(CMessageDatabase& database, const std::string& path) {
  const std::string columns = CreateColumns();
  DbUnit unit(database, path);
  unit->Begin();
  for (const Message& m : g_messages) {
    bool exists = false;
    unit->TableExists(m.table, &exists);
    if (!exists) unit->CreateTable(m.table, columns);
    unit->InsertOrReplace(m.table, {m.values[0], m.values[1], m.values[2], m.values[3], m.values[4], m.values[5],
                                    m.values[6], m.values[7]});
  }
  unit->Commit();
}

void StoreBare(const std::string& path) {
  const std::string columns = CreateColumns();
  for (const Message& m : g_messages) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      continue;
    }
    sqlite3_stmt* s = nullptr;
    bool exists = false;
    if (sqlite3_prepare_v2(db, "select count(type) from sqlite_master where type='table' and name=?", -1, &s,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, m.table.data(), int(m.table.size()), SQLITE_STATIC);
      if (sqlite3_step(s) == SQLITE_ROW) exists = sqlite3_column_int(s, 0) != 0;
    }
    sqlite3_finalize(s);
    if (!exists) sqlite3_exec(db, ("create table " + m.table + columns).c_str(), nullptr, nullptr, nullptr);
    s = nullptr;
    if (sqlite3_prepare_v2(db, ("insert or replace into " + m.table + " values(?,?,?,?,?,?,?,?) ").c_str(), -1, &s,
                           nullptr) == SQLITE_OK) {
      for (int i = 0; i < 8; ++i) sqlite3_bind_text(s, i + 1, m.values[size_t(i)].data(), int(m.values[size_t(i)].size()), SQLITE_STATIC);
      sqlite3_step(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
}

long long CountRows(const std::string& path) {
  sqlite3* db = nullptr;
  long long rows = 0;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    for (int s = 0; s < kSenders; ++s) {
      sqlite3_stmt* st = nullptr;
      const std::string sql = "select count(*) from message_" + std::to_string(100 + s);
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        rows += sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return rows;
}

constexpr const char* kUnits = "units (lock, open, exists, insert, close)";
constexpr const char* kBare = "bare SQLite, the same units";
constexpr const char* kOne = "one unit, one transaction (ours)";
bench::PassTable g_table;

std::string CaseName(int count) { return std::to_string(count) + " messages"; }

void BM_Units_Against_BareSqlite(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::string name = CaseName(count);
  g_messages = MakeMessages(count);
  CMessageDatabase database;
  bool ok = true;
  int pass = 0;
  // A side on a fresh file; its rows are counted after the time.
  auto side = [&](const char* file, const std::function<void(const std::string&)>& store) {
    return [&ok, count, file, store] {
      const std::string path = FreshPath(file);
      const double ms = bench::Milliseconds([&] { store(path); });
      ok = ok && CountRows(path) == count;
      return ms;
    };
  };
  for (auto _ : state) {
    g_table.RunPass(name, pass++,
                    {{kUnits, side("data.db", [&](const std::string& path) { StoreThroughUnits(database, path); })},
                     {kOne, side("one.db", [&](const std::string& path) { StoreInOneTransaction(database, path); })},
                     {kBare, side("bare.db", [](const std::string& path) { StoreBare(path); })}});
    state.SetIterationTime(g_table.Times(name, kUnits).back() / 1000.0);
  }
  if (!ok) state.SkipWithError("rows lost");
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::getenv("VANTYX_BENCH_DIR") ? std::getenv("VANTYX_BENCH_DIR")
                     : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                      : "/tmp";
  std::string folder = base + "/vantyx-message-db-XXXXXX";
  if (!mkdtemp(folder.data())) return 1;
  g_folder = folder;
  benchmark::Initialize(&argc, argv);
  const std::vector<int> sizes = bench::Sizes("5000");
  for (int count : sizes) {
    benchmark::RegisterBenchmark("BM_Units_Against_BareSqlite", BM_Units_Against_BareSqlite)
        ->Arg(count)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print("messages from " + std::to_string(kSenders) + " senders in " + g_folder);
  for (int count : sizes) {
    const std::string name = CaseName(count);
    auto rate = [count](double ms) { return ms > 0 ? count * 1000.0 / ms : 0.0; };
    std::printf("\n%-40s %12s\n", name.c_str(), "messages/s");
    for (const char* path : {kUnits, kOne, kBare}) std::printf("%-40s %12.0f\n", path, rate(g_table.MedianMs(name, path)));
    const std::vector<double> ratios = g_table.RateRatios(name, kUnits);
    std::printf("%-40s %12.2f  range %s (goal: 0.90 or more)\n", "rate ratio (units / bare)", bench::Median(ratios),
                bench::Range(ratios).c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
  benchmark::Shutdown();
  return 0;
}
