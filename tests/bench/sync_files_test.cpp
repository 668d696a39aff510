// The storage benchmark syncs SQLite's files between passes while its own connection is
// open: the connection must keep its locks, or the next writer process takes the file as
// its last user and removes the WAL the connection still commits into.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/io_counts.h"
#include "bench/storage_bench_sides.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::ChildProcess;

// A writer process appends one batch to `table` and closes; its answer and exit status.
std::string WriteInChild(const std::string& path, const std::string& table) {
  ChildProcess child = ChildProcess::Start("bench_sqlite_writer_helper", {path, table});
  const std::string answer = child.ReadLine(std::chrono::minutes(2)).value_or("(no answer)");
  const int status = child.Wait(std::chrono::minutes(1));
  return answer + (status == 0 ? "" : ", exit status " + std::to_string(status));
}

TEST(BenchSyncFiles, KeepsTheOpenConnectionsLocksAndWal) {
  const testing_support::TempRoot root;
  const std::string path = root / "sms.sqlite";
  sqlite3* db = storage_bench::OpenSqlite(path, "FULL");
  storage_bench::CreateSqliteTable(db, "first");
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));

  storage_bench::SyncFiles({path, path + "-wal", path + "-journal"});
  EXPECT_EQ(WriteInChild(path, "first"), "wrote 1000");
  EXPECT_TRUE(std::filesystem::exists(path + "-wal")) << "the writer took the file as its last user";

  storage_bench::CreateSqliteTable(db, "second");
  EXPECT_EQ(WriteInChild(path, "second"), "wrote 1000");
  EXPECT_EQ(storage_bench::SqliteRowCount(db, "first"), 1000);
  EXPECT_EQ(storage_bench::SqliteRowCount(db, "second"), 1000);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

}  // namespace
