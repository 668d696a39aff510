// The history's statements on a message table, run on a unit's open connection. The table
// name is one of MessageTableName's; limit and offset are bound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

// The columns a page reads (NULL reads as empty); valid during the callback only.
struct StoredRow {
  std::string_view smt;      // column 2
  std::string_view content;  // column 5
  std::string_view iswho;    // column 7
};

// "select * from <table> order by smt desc limit ? offset ?": every row in that order.
// False when the statement could not be prepared.
bool ReadPage(sqlite3* db, const std::string& table, int32_t limit, int32_t offset,
              const std::function<void(const StoredRow&)>& row);
// "select count(*) from <table>"; false when it could not be prepared.
bool CountRows(sqlite3* db, const std::string& table, int64_t* count);
