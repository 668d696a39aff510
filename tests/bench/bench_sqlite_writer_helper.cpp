// A writer of the storage benchmark's SQLite side in a process of its own: opens the file
// given (WAL, synchronous=FULL), appends one batch to the table given, closes, and answers
// "wrote <rows>". A failed call ends it with exit code 1 and what failed on stderr.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/storage_bench_sides.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string table = argv[2];
  sqlite3* db = storage_bench::OpenSqlite(argv[1], "FULL");
  sqlite3_stmt* insert = storage_bench::Prepare(db, "INSERT INTO " + table + " VALUES(?,?,?,?,?,?,?,?)");
  storage_bench::SqliteBatch(db, insert, 0);
  sqlite3_finalize(insert);
  const int rows = storage_bench::SqliteRowCount(db, table);
  storage_bench::Check(nullptr, sqlite3_close(db), SQLITE_OK, "close");
  std::printf("wrote %d\n", rows);
  return 0;
}
