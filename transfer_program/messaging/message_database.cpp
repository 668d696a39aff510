/*
 * Keeps data.db behind units. A DbUnit takes the database lock, records its thread and opens the
 * file, and every operation gets its handle from UnitDb, which is null on any other thread, so
 * calls outside a unit fail or do nothing. Table names are checked by IsValidTableName and quoted
 * by SqlName, since they are pasted into the SQL text; values are always bound through Statement.
 * The delete operations open their own transaction only when none is open, so they can run inside
 * the caller's Begin and Commit.
 */
#include "transfer_program/messaging/message_database.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cstring>

#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/file_io.h"
#include "platform/fs/unique_fd.h"
#include "transfer_program/messaging/contact_list.h"

// Each definition but the last carries its own comma, so ColumnList only appends the blanks, and
// the list ends "iswho char(6)  )".
const char* const kMessageColumnDefs[8] = {
    "senderid char(20),", "recvid char(20),", "smt char(20),",     "cmt char(20),",
    "id char(20) primary key,", "content TEXT,", "flag char(6),", "iswho char(6)",
};
// LoadContactList reads these by index: friendid 4, nickname 5, online 8, groupid 9, groupname 10.
const char* const kUserColumnDefs[11] = {
    "localid  char(20),", "localmt  char(20),", "locallt  char(20),", "localname char(50),",
    "friendid char(20),", "nickname char(20),", "mt char(20),",       "mail INTEGER,",
    "online char(6),",    "groupid char(20),",  "groupname char(50)",
};

namespace {

// A statement that meets a lock held by another connection retries for up to five seconds before
// it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Accepts one optional leading '-' and then 1 to 19 ASCII digits: "-42" passes, while "", "-" and
// a 20-digit text fail.
bool IsFriendIdText(std::string_view id) {
  // The sign is removed first, so the 19 limit counts digits only.
  if (!id.empty() && id[0] == '-') id.remove_prefix(1);
  if (id.empty() || id.size() > 19) return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A column's text; NULL reads as empty.
std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  // The text is fetched before the byte count, so the count measures the converted UTF-8 text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (!text) return {};
  return std::string_view(text, size_t(sqlite3_column_bytes(statement, column)));
}

// The name as the statement names it: a name with a '-' (message_-1) is quoted, every other
// one stands bare, as the program has always written it.
std::string SqlName(std::string_view table) {
  // "message_-1" becomes "\"message_-1\"" because a bare '-' would read as a minus sign;
  // "im_users" stays as it is.
  if (table.find('-') == std::string_view::npos) return std::string(table);
  std::string quoted = "\"";
  quoted += table;
  quoted += '"';
  return quoted;
}

// Only these two spellings count, so "False" is not false.
bool IsFalseText(std::string_view text) { return text == "false" || text == "FALSE"; }

void Trace(const std::string& line) { platform::OutputDebugString(platform::Utf8ToUtf16(line + "\n")); }

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    // When preparing fails, the handle is finalized (a no-op on null) and set to null, so operator
    // bool reports the failure.
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(m_statement);
      m_statement = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return m_statement != nullptr; }
  sqlite3_stmt* get() const { return m_statement; }
  // Parameters are numbered from 1 in the order of values. SQLITE_STATIC lets SQLite read the
  // caller's bytes in place, so the strings behind the views must live until the statement is
  // finalized. Binding stops at the first failure.
  bool Bind(const std::vector<std::string_view>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (sqlite3_bind_text(m_statement, int(i + 1), values[i].data(), int(values[i].size()),
                            SQLITE_STATIC) != SQLITE_OK)
        return false;
    }
    return true;
  }
  // Steps to the end; true when the statement finished.
  bool Run() {
    int rc;
    // Rows are stepped over and dropped; any end but SQLITE_DONE counts as failure.
    while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* m_statement = nullptr;
};

// The column lists the program writes: anything else is refused by CreateTable.
bool IsKnownColumnList(std::string_view columns) {
  // Each column list is tried with two blanks, then with one; a list with three blanks or with
  // changed definitions is refused.
  for (const char* blanks : {"  ", " "}) {
    if (columns == ColumnList(kMessageColumnDefs, 8, blanks) || columns == ColumnList(kUserColumnDefs, 11, blanks))
      return true;
  }
  return false;
}

}  // namespace

// For the definitions {"a,", "b"} and the blanks "  ", the result is "(a,  b  )".
std::string ColumnList(const char* const* defs, size_t count, std::string_view blanks) {
  std::string list = "(";
  for (size_t i = 0; i < count; ++i) {
    list += defs[i];
    list += blanks;
  }
  list += ")";
  return list;
}

std::string MessageTableName(std::string_view friendId) {
  // "123" gives "message_123", and "12a" gives an empty name.
  if (!IsFriendIdText(friendId)) return {};
  return "message_" + std::string(friendId);
}

// A negative id keeps its sign: -1 gives "message_-1", which SqlName later quotes.
std::string MessageTableName(int64_t friendId) { return MessageTableName(std::to_string(friendId)); }

bool IsValidTableName(std::string_view name) {
  if (name == kUsersTable) return true;
  constexpr std::string_view kPrefix = "message_";
  // substr is bounded, so a short name is simply compared. "message_" alone fails because its id
  // part is empty.
  return name.substr(0, kPrefix.size()) == kPrefix && IsFriendIdText(name.substr(kPrefix.size()));
}

CMessageDatabase::~CMessageDatabase() {
  // Taking the lock makes the destructor wait for a unit still running on another thread.
  platform::AutoLock guard(m_lock);
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

int CMessageDatabase::Open(const std::string& path) {
  // An open handle counts as failure, so a second open never replaces the first connection.
  if (m_db) return 1;
  // Made here so that it is the user's alone; a link in its place fails.
  if (!platform::UniqueFd(platform::Io().Open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)).Valid()) {
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed here.
    sqlite3_close(db);
    return 1;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  m_db = db;
  return 0;
}

std::optional<std::string> CMessageDatabase::Close() {
  if (!m_db) return std::nullopt;
  // Closing fails as busy while a statement is not yet finalized. m_db then stays set, and the
  // error text tells DbUnit to fall back.
  if (sqlite3_close(m_db) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(m_db);
    Trace("CMessageDatabase::Close() - " + error);
    return error;
  }
  m_db = nullptr;
  return std::nullopt;
}

sqlite3* CMessageDatabase::UnitDb() const {
  // Only the thread recorded by DbUnit gets the handle. Any other thread gets null even while the
  // file is open.
  return m_unitThread.load() == std::this_thread::get_id() ? m_db : nullptr;
}

sqlite3* CMessageDatabase::Handle() const { return UnitDb(); }

bool CMessageDatabase::Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

int CMessageDatabase::CreateTable(std::string_view name, std::string_view columns) {
  sqlite3* db = UnitDb();
  if (!db || !IsValidTableName(name) || !IsKnownColumnList(columns)) return 1;
  return Exec(db, "create table " + SqlName(name) + std::string(columns)) ? 0 : 1;
}

int CMessageDatabase::TableExists(std::string_view name, bool* exists) {
  sqlite3* db = UnitDb();
  if (!db || !exists || !IsValidTableName(name)) return 1;
  Statement statement(db, "select count(type) from sqlite_master where type='table' and name=?");
  if (!statement || !statement.Bind({name})) return 1;
  // For an accepted name, count(type) returns one row holding 0 or 1.
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return 1;
  const std::string_view count = ColumnText(statement.get(), 0);
  *exists = count.empty() || count[0] != '0';
  return 0;
}

int CMessageDatabase::DeleteAll(std::string_view table) {
  sqlite3* db = UnitDb();
  if (!db || !IsValidTableName(table)) return 0;
  // Autocommit is nonzero when no transaction is open, and only then does the call begin and end
  // its own. Inside Begin, the delete joins the caller's transaction, and the caller's Commit or
  // Rollback decides it.
  const bool own = sqlite3_get_autocommit(db) != 0;
  if (own) Exec(db, "begin;");
  const bool deleted = Exec(db, "delete from " + SqlName(table));
  if (own) Exec(db, deleted ? "commit;" : "rollback;");
  return 0;
}

int CMessageDatabase::DeleteMessage(std::string_view table, std::string_view id) {
  sqlite3* db = UnitDb();
  if (!db || !IsValidTableName(table)) return 0;
  const bool own = sqlite3_get_autocommit(db) != 0;
  if (own) Exec(db, "begin;");
  Statement statement(db, "delete from " + SqlName(table) + " where id=?");
  const bool deleted = statement && statement.Bind({id}) && statement.Run();
  if (own) Exec(db, deleted ? "commit;" : "rollback;");
  return 0;
}

int CMessageDatabase::Update(std::string_view table, const std::string& sql,
                             const std::vector<std::string_view>& values) {
  sqlite3* db = UnitDb();
  if (!db || !IsValidTableName(table)) return 0;
  Statement statement(db, sql);
  // The outcome of stepping is dropped, and every wrapper of Update returns 0 whether or not a row
  // changed.
  if (statement && statement.Bind(values)) statement.Run();
  return 0;
}

int CMessageDatabase::ConfirmSentMessage(std::string_view table, std::string_view smt, std::string_view cmt,
                                         std::string_view id) {
  // The bindings follow the placeholders: smt and id in the set part, then cmt in the where part.
  return Update(table,
                "update " + SqlName(table) +
                    " set smt=?, id=?, flag='true' where id='0' and cmt=? and iswho='true'",
                {smt, id, cmt});
}

bool CMessageDatabase::ReadUnconfirmedRow(std::string_view table, std::vector<std::string>* values) {
  sqlite3* db = UnitDb();
  if (!db || !values || !IsValidTableName(table)) return false;
  // id is the primary key, so at most one row holds '0'.
  Statement statement(db, "select* from " + SqlName(table) + " where id='0'");
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return false;
  values->clear();
  for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) values->emplace_back(ColumnText(statement.get(), i));
  return true;
}

int CMessageDatabase::DeleteUnconfirmedMessage(std::string_view table, std::string_view cmt) {
  return Update(table, "delete from " + SqlName(table) + " where id='0' and cmt=? and iswho='true'", {cmt});
}

int CMessageDatabase::MarkMessageRead(std::string_view table, std::string_view id) {
  return Update(table, "update " + SqlName(table) + " set flag='true' where id=? and iswho='false'", {id});
}

int CMessageDatabase::ClearFriendMailFlag(std::string_view table, std::string_view friendId) {
  return Update(table, "update " + SqlName(table) + " set mail='0' where friendid=? and mail='1'",
                {friendId});
}

int CMessageDatabase::InsertOrReplace(std::string_view table, const std::vector<std::string_view>& values) {
  if (values.empty()) return 0;
  // Three values give "insert or replace into T values(?,?,?) ". In a message table, the new row
  // replaces the one with the same id. im_users has no key, so each call there adds a row.
  std::string sql = "insert or replace into " + SqlName(table) + " values(?";
  for (size_t i = 1; i < values.size(); ++i) sql += ",?";
  sql += ") ";
  return Update(table, sql, values);
}

int CMessageDatabase::LoadContactList(std::string_view table, ContactList* list) {
  if (!list) return 1;
  sqlite3* db = UnitDb();
  if (!db || !IsValidTableName(table)) return 0;
  Statement statement(db, "select* from " + SqlName(table));
  // A table with fewer than 11 columns has another layout, and the list is left as it was.
  if (!statement || sqlite3_column_count(statement.get()) < 11) return 0;
  sqlite3_stmt* s = statement.get();
  if (sqlite3_step(s) != SQLITE_ROW) return 0;
  list->localid.Set(ColumnText(s, 0));
  list->localmt.SetCut(ColumnText(s, 1));
  list->locallt.SetCut(ColumnText(s, 2));
  list->localname.SetCut(CleanName(ColumnText(s, 3)));
  list->listReceived = 0;
  list->groups.clear();
  // The first row gave the local user's fields. The reset rewinds the statement, so the loop also
  // reads that row as a member.
  sqlite3_reset(s);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const std::string_view groupId = ColumnText(s, 9);
    const std::string_view friendId = ColumnText(s, 4);
    // A row whose id does not fit is skipped before any group is made for it.
    if (!IdText::Fits(groupId) || !IdText::Fits(friendId)) {
      Trace("LoadContactList() - row with an overlong identifier skipped.");
      continue;
    }
    ContactGroup* group = list->FindGroup(groupId);
    if (!group) {
      // Past a cap, only that row's member is dropped, and the load goes on.
      if (list->groups.size() >= ContactList::kMaxGroups) {
        Trace("LoadContactList() - group beyond 30 dropped.");
        continue;
      }
      group = &list->groups.emplace_back();
      group->groupid.Set(groupId);
      group->groupname.SetCut(CleanName(ColumnText(s, 10)));
    }
    if (group->members.size() >= ContactList::kMaxMembers) {
      Trace("LoadContactList() - member beyond 450 dropped.");
      continue;
    }
    ContactMember& member = group->members.emplace_back();
    member.friendid.Set(friendId);
    member.SetNickname(CleanName(ColumnText(s, 5)));
    member.groupid.Set(groupId);
    member.online.SetCut(ColumnText(s, 8));
  }
  return 0;
}

int CMessageDatabase::HasUnreadMessages(std::string_view table, bool* unread) {
  sqlite3* db = UnitDb();
  if (!db || !unread || !IsValidTableName(table)) return 0;
  Statement statement(db, "select* from " + SqlName(table));
  if (!statement || sqlite3_column_count(statement.get()) < 8) return 0;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    // Column 7 is iswho and column 6 is flag. A row where both read false is a received message
    // not yet read, and the scan stops at the first one.
    if (IsFalseText(ColumnText(statement.get(), 7)) && IsFalseText(ColumnText(statement.get(), 6))) {
      *unread = true;
      break;
    }
  }
  return 0;
}

bool CMessageDatabase::Begin() {
  sqlite3* db = UnitDb();
  return db && Exec(db, "begin;");
}

bool CMessageDatabase::Commit() {
  sqlite3* db = UnitDb();
  if (!db) return false;
  if (Exec(db, "commit;")) return true;
  // A failed commit is rolled back, so the connection leaves the transaction before the unit
  // closes it.
  Exec(db, "rollback;");
  return false;
}

void CMessageDatabase::Rollback() {
  if (sqlite3* db = UnitDb()) Exec(db, "rollback;");
}

DbUnit::DbUnit(CMessageDatabase& database, const std::string& path) : m_database(database) {
  m_database.m_lock.Enter();
  // A unit of the thread already recorded shares the outer unit's handle and does not open the
  // file again.
  m_nested = m_database.m_unitThread.load() == std::this_thread::get_id();
  if (m_nested) {
    m_open = m_database.m_db != nullptr;
    return;
  }
  // The thread is recorded before opening. A failed open leaves m_db null, so UnitDb still returns
  // null on this thread.
  m_database.m_unitThread.store(std::this_thread::get_id());
  m_open = m_database.Open(path) == 0;
}

DbUnit::~DbUnit() {
  // Only the outer unit closes the file and clears the recorded thread; a nested unit only leaves
  // the lock.
  if (!m_nested) {
    if (m_database.Close()) {
      // A statement left open keeps the file; let SQLite close it once that is finalized.
      sqlite3_close_v2(m_database.m_db);
      m_database.m_db = nullptr;
    }
    // The thread mark is cleared before the lock is left, so the next unit starts with no owner.
    m_database.m_unitThread.store(std::thread::id());
  }
  m_database.m_lock.Leave();
}
