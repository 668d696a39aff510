/*
 * Runs the history pane's two read statements on an open sqlite3 handle: a page of rows ordered by
 * smt, and a row count. Each prepared statement is held by a Statement that finalizes it at scope
 * end.
 */
#include "transfer_program/chat/history_statements.h"

#include <sqlite3.h>

namespace {

// message_-1 stands quoted, every other table name bare.
std::string SqlName(const std::string& table) {
  // Names without a hyphen pass bare; a hyphen needs double quotes to be read as one identifier.
  if (table.find('-') == std::string::npos) return table;
  return "\"" + table + "\"";
}

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // A NULL column reads as an empty view; its length comes from sqlite3_column_bytes, so embedded
  // zero bytes are kept.
  if (!text) return {};
  return std::string_view(text, size_t(sqlite3_column_bytes(statement, column)));
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    // A null handle or a failed prepare leaves a null statement, which finalize accepts.
    if (db && sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK) m_statement = nullptr;
  }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement = nullptr;
};

}  // namespace

bool ReadPage(sqlite3* db, const std::string& table, int32_t limit, int32_t offset,
              const std::function<void(const StoredRow&)>& row) {
  Statement statement(db, "select * from " + SqlName(table) + " order by smt desc limit ? offset ?");
  if (!statement.get()) return false;
  sqlite3_bind_int(statement.get(), 1, limit);
  sqlite3_bind_int(statement.get(), 2, offset);
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    // Rows with fewer than eight columns are skipped, since columns 2, 5 and 7 are read.
    if (sqlite3_column_count(statement.get()) < 8) continue;
    row(StoredRow{ColumnText(statement.get(), 2), ColumnText(statement.get(), 5), ColumnText(statement.get(), 7)});
  }
  return true;
}

bool CountRows(sqlite3* db, const std::string& table, int64_t* count) {
  Statement statement(db, "select count(*) from " + SqlName(table));
  if (!statement.get()) return false;
  // *count is written only when a row comes back.
  if (sqlite3_step(statement.get()) == SQLITE_ROW) *count = sqlite3_column_int64(statement.get(), 0);
  return true;
}
