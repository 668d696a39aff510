// The signed-in user's message database data.db (SQLite 3): the contact list and one
// message table per friend. Every column is declared with a length SQLite does not enforce,
// and every value is stored as text, numbers included.
//
//   im_users (one row per member of every group, in list order; no key):
//     localid  char(20), localmt  char(20), locallt  char(20), localname char(50),
//     friendid char(20), nickname char(20), mt char(20), mail INTEGER, online char(6),
//     groupid char(20), groupname char(50)
//   message_<friend id> (<friend id>: an optional '-' and 1 to 19 digits):
//     senderid char(20), recvid char(20), smt char(20), cmt char(20),
//     id char(20) primary key ("0" for an own message until the service confirms it),
//     content TEXT (the message's "content" array as compact JSON, undecoded),
//     flag char(6) ("false"/"true": unread/read, or unconfirmed/confirmed),
//     iswho char(6) ("true": the user wrote it)
//
// The CREATE texts are the ones the program has always written (kept byte for byte, so
// sqlite_master reads as before): a column list is "(" and each definition followed by two
// blanks (one blank when the contact load creates an empty im_users), then ")".
//
// Work happens in units: a DbUnit takes the one lock, opens the file, and closes it and
// releases the lock when it ends, so no two units use the file at once and none skips the
// lock. The operations answer only inside a unit of the calling thread; outside one they
// do nothing and fail. Values are always bound; a table name is accepted only in the forms
// above (im_users, message_<friend id>).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sync/critical_section.h"

struct sqlite3;
struct ContactList;

// The column definition texts: the eight message columns, then the eleven im_users columns.
extern const char* const kMessageColumnDefs[8];
extern const char* const kUserColumnDefs[11];
constexpr char kUsersTable[] = "im_users";

// "(" + every definition + `blanks` + ")".
std::string ColumnList(const char* const* defs, size_t count, std::string_view blanks);
// "message_<id>" for an optional '-' and 1 to 19 digits; empty for any other text.
std::string MessageTableName(std::string_view friendId);
std::string MessageTableName(int64_t friendId);
// im_users or a message table name.
bool IsValidTableName(std::string_view name);

class CMessageDatabase {
 public:
  CMessageDatabase() = default;
  ~CMessageDatabase();
  CMessageDatabase(const CMessageDatabase&) = delete;
  CMessageDatabase& operator=(const CMessageDatabase&) = delete;

  // 1 when the statement failed (or the name is refused), 0 otherwise.
  int CreateTable(std::string_view name, std::string_view columns);
  // 0 with *exists set; 1 when the statement failed (or the name is refused), *exists untouched.
  int TableExists(std::string_view name, bool* exists);
  // "begin;", the delete, "commit;" (or "rollback;" when the delete failed); 0. Inside a
  // transaction of the caller's it runs only the delete.
  int DeleteAll(std::string_view table);
  int DeleteMessage(std::string_view table, std::string_view id);
  // Confirms the unconfirmed own message of that client time; 0.
  int ConfirmSentMessage(std::string_view table, std::string_view smt, std::string_view cmt,
                         std::string_view id);
  // The row an own message of id "0" replaces (the one still unconfirmed) as its column texts;
  // false when there is none.
  bool ReadUnconfirmedRow(std::string_view table, std::vector<std::string>* values);
  // Removes the unconfirmed own message of that client time (a frame that did not go out); 0.
  int DeleteUnconfirmedMessage(std::string_view table, std::string_view cmt);
  int MarkMessageRead(std::string_view table, std::string_view id);
  int ClearFriendMailFlag(std::string_view table, std::string_view friendId);
  // One row: every value bound in order; 0 (a failed row is not reported).
  int InsertOrReplace(std::string_view table, const std::vector<std::string_view>& values);
  // The rows of im_users into *list (which the caller hands empty); 1 for a null list.
  int LoadContactList(std::string_view table, ContactList* list);
  // Sets *unread when the table holds an unread received message; never clears it. 0.
  int HasUnreadMessages(std::string_view table, bool* unread);

  // A transaction of the caller's around several statements; false when it failed.
  bool Begin();
  bool Commit();
  void Rollback();

  // The open connection, for statements of the chat windows inside their unit; null outside.
  sqlite3* Handle() const;

 private:
  friend class DbUnit;
  // 0 opened, 1 not. The file is made 0600 when missing and never opened through a link.
  int Open(const std::string& path);
  // Null when closed (or nothing was open); the error text, also traced, when closing
  // failed and the handle stays.
  std::optional<std::string> Close();
  // The handle when the calling thread runs a unit with the file open, else null.
  sqlite3* UnitDb() const;
  bool Exec(sqlite3* db, const std::string& sql);
  int Update(std::string_view table, const std::string& sql, const std::vector<std::string_view>& values);

  platform::CriticalSection m_lock;
  sqlite3* m_db = nullptr;
  std::atomic<std::thread::id> m_unitThread{};
};

// One unit of work on data.db: lock, open; close, unlock. A unit inside another unit of the
// same thread shares the outer unit's open file and leaves it open.
class DbUnit {
 public:
  DbUnit(CMessageDatabase& database, const std::string& path);
  ~DbUnit();
  DbUnit(const DbUnit&) = delete;
  DbUnit& operator=(const DbUnit&) = delete;

  // False when the file did not open: the unit does nothing.
  bool IsOpen() const { return m_open; }
  CMessageDatabase* operator->() { return &m_database; }

 private:
  CMessageDatabase& m_database;
  bool m_open = false;
  bool m_nested = false;  // inside a unit of the same thread: shares its open file
};
