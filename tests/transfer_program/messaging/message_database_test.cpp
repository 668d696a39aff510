/*
 * Tests CMessageDatabase through DbUnit, the scope inside which a thread may use it. Each test
 * opens units on a file in the fixture's temporary root and calls the operations through the unit.
 * It then reads the file back with a separate read-only SQLite connection, so no check depends on
 * the class under test. Every helper opens and closes a unit of its own, so its rows are on disk
 * before the next query. Return codes are read as 0 for done and 1 for refused or failed.
 */
#include "transfer_program/messaging/message_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "transfer_program/messaging/contact_list.h"

namespace {

// Reads the file with a connection of its own, apart from the class under test.
std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
  // One inner vector per result row, every column as text, whatever its declared type.
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  // EXPECT rather than ASSERT lets the function go on; if prepare fails, SQLite leaves the
  // statement null, the loop's guard skips stepping, and the caller gets no rows.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      // The length comes from sqlite3_column_bytes so stored text comes back byte for byte; a SQL
      // NULL becomes "<null>" so it stays apart from stored text.
      row.emplace_back(text ? std::string(text, size_t(sqlite3_column_bytes(statement, i))) : "<null>");
    }
    rows.push_back(row);
  }
  // Both calls accept a null pointer, so this cleanup also runs after a failed open or prepare.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// senderid, recvid, smt, cmt, id, content, flag, iswho
using Row = std::vector<std::string>;

// gtest builds the fixture anew for each test, so every test gets its own TempRoot, database
// object and path.
class MessageDatabaseTest : public testing::Test {
 protected:
  void SetUp() override { m_path = m_root / "data.db"; }

  // Joins the eight message column definitions with two spaces; that separator appears in the
  // schema text SQLite stores, as the first test checks.
  void CreateMessageTable(const std::string& table) {
    DbUnit unit(m_db, m_path);
    ASSERT_TRUE(unit.IsOpen());
    EXPECT_EQ(unit->CreateTable(table, ColumnList(kMessageColumnDefs, 8, "  ")), 0);
  }
  void Insert(const std::string& table, const Row& row) {
    DbUnit unit(m_db, m_path);
    ASSERT_TRUE(unit.IsOpen());
    // The string_views point into row, which outlives the call.
    EXPECT_EQ(unit->InsertOrReplace(table, std::vector<std::string_view>(row.begin(), row.end())), 0);
  }
  // Ordering by rowid gives the rows in the order they were stored.
  std::vector<Row> Rows(const std::string& table) { return Query(m_path, "select * from " + table + " order by rowid"); }

  testing_support::TempRoot m_root;
  CMessageDatabase m_db;
  std::string m_path;
};

// Pins the exact CREATE TABLE texts, so any change to the column definitions or separators shows
// here.
TEST_F(MessageDatabaseTest, CreatesTheTablesWithTheirExactTexts) {
  CreateMessageTable(MessageTableName(int64_t(42)));
  {
    DbUnit unit(m_db, m_path);
    EXPECT_EQ(unit->CreateTable(kUsersTable, ColumnList(kUserColumnDefs, 11, "  ")), 0);
    // The group-send window's table: a name with '-' is quoted, or it would not parse.
    EXPECT_EQ(unit->CreateTable("message_-1", ColumnList(kMessageColumnDefs, 8, " ")), 0);
    // Inserting into the dash-named table shows its name is quoted in inserts as well as in the
    // create.
    EXPECT_EQ(unit->InsertOrReplace("message_-1", {"1", "-1", "", "5", "0", "[]", "false", "true"}), 0);
    bool exists = false;
    EXPECT_EQ(unit->TableExists("message_-1", &exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(unit->CreateTable("message_42", ColumnList(kMessageColumnDefs, 8, "  ")), 1);  // exists
  }
  // Ordered by rowid, the tables come in creation order: message_42, im_users, then message_-1.
  const auto schema = Query(m_path, "select name, sql from sqlite_master where type='table' order by rowid");
  ASSERT_EQ(schema.size(), 3u);
  // SQLite keeps the statement's text from the name on, after its own "CREATE TABLE ".
  EXPECT_EQ(schema[0][1],
            "CREATE TABLE message_42(senderid char(20),  recvid char(20),  smt char(20),  cmt char(20),  "
            "id char(20) primary key,  content TEXT,  flag char(6),  iswho char(6)  )");
  EXPECT_EQ(schema[1][1],
            "CREATE TABLE im_users(localid  char(20),  localmt  char(20),  locallt  char(20),  localname char(50),  "
            "friendid char(20),  nickname char(20),  mt char(20),  mail INTEGER,  online char(6),  "
            "groupid char(20),  groupname char(50)  )");
  // This table was made with a one-space separator, so its text differs in spacing from
  // message_42's, besides the quotes.
  EXPECT_EQ(schema[2][1],
            "CREATE TABLE \"message_-1\"(senderid char(20), recvid char(20), smt char(20), cmt char(20), "
            "id char(20) primary key, content TEXT, flag char(6), iswho char(6) )");
  EXPECT_EQ(Query(m_path, "select cmt from \"message_-1\""), (std::vector<Row>{{"5"}}));
}

// Own unconfirmed messages carry id "0", and id is the primary key, so the second insert replaces
// the first: one row remains, with cmt 200 and content [2].
TEST_F(MessageDatabaseTest, ASecondUnconfirmedOwnMessageReplacesTheFirst) {
  CreateMessageTable("message_42");
  Insert("message_42", {"1", "42", "", "100", "0", "[1]", "false", "true"});
  Insert("message_42", {"1", "42", "", "200", "0", "[2]", "false", "true"});
  const auto rows = Rows("message_42");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "200");
  EXPECT_EQ(rows[0][5], "[2]");
}

// Arguments are table, smt, cmt and the new id. The own row with cmt 100 and flag false gets smt
// 1700000000000, id 9001 and flag true. The friend's row with the same cmt 100 is left alone
// because its iswho is false.
TEST_F(MessageDatabaseTest, ConfirmationChangesOnlyTheUnconfirmedOwnMessageOfItsClientTime) {
  CreateMessageTable("message_42");
  Insert("message_42", {"1", "42", "", "100", "0", "[]", "false", "true"});
  Insert("message_42", {"42", "1", "5", "100", "77", "[]", "false", "false"});  // the friend's, same cmt
  {
    DbUnit unit(m_db, m_path);
    // A cmt that matches no row still returns 0 and changes nothing.
    EXPECT_EQ(unit->ConfirmSentMessage("message_42", "1700000000000", "999", "9001"), 0);  // no such cmt
  }
  EXPECT_EQ(Rows("message_42")[0], (Row{"1", "42", "", "100", "0", "[]", "false", "true"}));
  {
    DbUnit unit(m_db, m_path);
    EXPECT_EQ(unit->ConfirmSentMessage("message_42", "1700000000000", "100", "9001"), 0);
    // Confirmed rows never change again.
    EXPECT_EQ(unit->ConfirmSentMessage("message_42", "1800000000000", "100", "9002"), 0);
  }
  const auto rows = Rows("message_42");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{"1", "42", "1700000000000", "100", "9001", "[]", "true", "true"}));
  EXPECT_EQ(rows[1], (Row{"42", "1", "5", "100", "77", "[]", "false", "false"}));
}

// Unread needs both flag and iswho to be exactly "false" or "FALSE"; mixed case, "true" or a
// trailing space in either column does not count.
TEST_F(MessageDatabaseTest, UnreadMeansExactlyFalseOrFALSEInBothColumns) {
  struct Case {
    const char* flag;
    const char* iswho;
    bool unread;
  };
  const Case cases[] = {
      {"false", "false", true}, {"FALSE", "false", true}, {"false", "FALSE", true}, {"False", "false", false},
      {"false", "False", false}, {"true", "false", false}, {"false", "true", false}, {"false ", "false", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string table = MessageTableName(int64_t(++n));
    CreateMessageTable(table);
    // The read row goes in first, so the outcome depends only on the second row of each case.
    Insert(table, {"7", "1", "1", "1", "10", "[]", "true", "false"});  // a read one first
    Insert(table, {"7", "1", "1", "1", "11", "[]", c.flag, c.iswho});
    DbUnit unit(m_db, m_path);
    bool unread = false;
    EXPECT_EQ(unit->HasUnreadMessages(table, &unread), 0);
    EXPECT_EQ(unread, c.unread) << c.flag << " " << c.iswho;
    bool kept = true;  // never cleared
    // When the table has nothing unread, kept keeps its true, so a caller must set the out value
    // false before asking.
    unit->HasUnreadMessages(table, &kept);
    EXPECT_TRUE(kept);
  }
}

TEST_F(MessageDatabaseTest, AMissingTableIsFalseAndDeleteAllOnItIsHarmless) {
  CreateMessageTable("message_42");
  Insert("message_42", {"42", "1", "1", "1", "10", "[]", "false", "false"});
  DbUnit unit(m_db, m_path);
  bool exists = true;
  // exists starts true and is set false, so TableExists writes its answer either way, unlike
  // HasUnreadMessages.
  EXPECT_EQ(unit->TableExists("message_43", &exists), 0);
  EXPECT_FALSE(exists);
  EXPECT_EQ(unit->TableExists("message_42", &exists), 0);
  EXPECT_TRUE(exists);
  // Deletes on a table that is not there still return 0.
  EXPECT_EQ(unit->DeleteAll("message_43"), 0);
  EXPECT_EQ(unit->DeleteMessage("message_43", "10"), 0);
  bool unread = false;
  EXPECT_EQ(unit->HasUnreadMessages("message_43", &unread), 0);
  EXPECT_FALSE(unread);
  // The failed delete left no transaction open behind it.
  EXPECT_EQ(sqlite3_get_autocommit(unit->Handle()), 1);
  EXPECT_EQ(unit->HasUnreadMessages("message_42", &unread), 0);
  EXPECT_TRUE(unread);
}

TEST_F(MessageDatabaseTest, UpdatesAndDeletesTouchOnlyTheirRows) {
  CreateMessageTable("message_42");
  Insert("message_42", {"42", "1", "1", "1", "10", "[]", "false", "false"});
  Insert("message_42", {"42", "1", "1", "1", "11", "[]", "false", "false"});
  Insert("message_42", {"1", "42", "1", "1", "12", "[]", "false", "true"});
  {
    DbUnit unit(m_db, m_path);
    unit->MarkMessageRead("message_42", "11");
    // Row 12 has iswho true, so marking it read leaves its flag false.
    unit->MarkMessageRead("message_42", "12");  // an own message is not "read"
    unit->DeleteMessage("message_42", "10");
  }
  auto rows = Rows("message_42");
  ASSERT_EQ(rows.size(), 2u);
  // Joining id and flag checks both in one comparison: 11 became read and 12 stayed unread.
  EXPECT_EQ(rows[0][4] + rows[0][6], "11true");
  EXPECT_EQ(rows[1][4] + rows[1][6], "12false");
  {
    DbUnit unit(m_db, m_path);
    unit->DeleteAll("message_42");
    bool exists = false;
    unit->TableExists("message_42", &exists);
    EXPECT_TRUE(exists);  // the table stays
  }
  EXPECT_TRUE(Rows("message_42").empty());

  {
    DbUnit unit(m_db, m_path);
    unit->CreateTable(kUsersTable, ColumnList(kUserColumnDefs, 11, "  "));
    for (const char* row : {"42", "43"}) {
      // Two user rows differ only in friendid; both start with mail 1.
      unit->InsertOrReplace(kUsersTable, {"1", "", "", "me", row, "n", "", "1", "false", "7", "g"});
    }
    // Only the row whose friendid is 43 gets mail 0.
    unit->ClearFriendMailFlag(kUsersTable, "43");
  }
  rows = Query(m_path, "select friendid, mail from im_users order by rowid");
  EXPECT_EQ(rows, (std::vector<Row>{{"42", "1"}, {"43", "0"}}));
}

// Values are bound: a quote and SQL-looking text are stored as they came. A table name
// is taken only as im_users or message_<number>.
TEST_F(MessageDatabaseTest, ValuesAreStoredExactlyAndOnlyKnownTableNamesAreTaken) {
  CreateMessageTable("message_42");
  const std::string content = R"([{"type":"1","value":"it's"}]'); drop table message_42; --)";
  // The id field holds a quote too, so both the key and the content go through binding.
  Insert("message_42", {"42", "1", "1", "1", "O'Brien", content, "false", "false"});
  ASSERT_EQ(Rows("message_42").size(), 1u);
  EXPECT_EQ(Rows("message_42")[0][5], content);
  EXPECT_EQ(Rows("message_42")[0][4], "O'Brien");

  // These names are refused: separators, no digits, a bare sign or plus, trailing space, twenty
  // digits (past the int64 range), wrong case, a system table, and the empty name. For each,
  // TableExists returns 1 without touching its out value, and CreateTable returns 1.
  for (const char* name : {"1;x", "message_1;x", "message_", "message_-", "message_+1", "message_1 ",
                           "message_12345678901234567890", "IM_USERS", "sqlite_master", ""}) {
    DbUnit unit(m_db, m_path);
    bool exists = true;
    EXPECT_EQ(unit->TableExists(name, &exists), 1) << name;
    EXPECT_TRUE(exists) << name;  // untouched
    EXPECT_EQ(unit->CreateTable(name, ColumnList(kMessageColumnDefs, 8, "  ")), 1) << name;
    EXPECT_FALSE(IsValidTableName(name)) << name;
  }
  // MessageTableName turns text that is not a plain integer into an empty name; a leading minus is
  // taken.
  EXPECT_EQ(MessageTableName("1;x"), "");
  EXPECT_EQ(MessageTableName(""), "");
  EXPECT_EQ(MessageTableName("-1"), "message_-1");
  // Nineteen digits still fit in int64, unlike the twenty-digit name refused above.
  EXPECT_EQ(MessageTableName("1234567890123456789"), "message_1234567890123456789");
  EXPECT_EQ(MessageTableName(INT64_MIN), "message_-9223372036854775808");
  {
    // A column list of anyone else's is refused too.
    DbUnit unit(m_db, m_path);
    // The column list must be the known one; a valid table name with other text is refused.
    EXPECT_EQ(unit->CreateTable("message_7", "(a); drop table message_42"), 1);
  }
  // Only message_42 exists: no refused name or message_7 was created, and the injected drop never
  // ran.
  EXPECT_EQ(Query(m_path, "select name from sqlite_master where type='table'"), (std::vector<Row>{{"message_42"}}));
}

TEST_F(MessageDatabaseTest, OperationsAnswerOnlyInsideAUnitOfTheCallingThread) {
  CreateMessageTable("message_42");
  bool exists = false;
  // Before any unit exists, the object answers 1 and has no handle.
  EXPECT_EQ(m_db.TableExists("message_42", &exists), 1);
  EXPECT_FALSE(exists);
  EXPECT_EQ(m_db.Handle(), nullptr);
  DbUnit unit(m_db, m_path);
  ASSERT_NE(unit->Handle(), nullptr);
  // Another thread sees no handle even while this thread's unit is open.
  std::thread other([&] {
    bool seen = false;
    EXPECT_EQ(m_db.TableExists("message_42", &seen), 1);
    EXPECT_EQ(m_db.Handle(), nullptr);
  });
  other.join();
  {
    DbUnit inner(m_db, m_path);  // the same thread: shares the open file
    EXPECT_TRUE(inner.IsOpen());
  }
  EXPECT_EQ(unit->TableExists("message_42", &exists), 0);
  EXPECT_TRUE(exists);
}

TEST_F(MessageDatabaseTest, TheFileIsTheUsersAloneAndNeverOpenedThroughALink) {
  { DbUnit unit(m_db, m_path); }
  struct stat st {};
  ASSERT_EQ(stat(m_path.c_str(), &st), 0);
  // Opening the file through a unit creates it with owner-only read and write permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string target = m_root / "elsewhere.db";
  const std::string link = m_root / "linked.db";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  DbUnit unit(m_db, link);
  EXPECT_FALSE(unit.IsOpen());
  // The target does not exist, so the link was not followed to create it.
  EXPECT_EQ(access(target.c_str(), F_OK), -1);
  bool exists = false;
  // Operations through a unit that failed to open return 1.
  EXPECT_EQ(unit->TableExists("message_42", &exists), 1);

  // A unit does not create missing folders on the way to the file.
  DbUnit missingFolder(m_db, m_root / "no/such/data.db");
  EXPECT_FALSE(missingFolder.IsOpen());
}

// A statement a chat window left open keeps the file from closing: the unit tells it and
// lets SQLite close the file once the statement is finalized; the next unit opens anew.
TEST_F(MessageDatabaseTest, AStatementLeftOpenDoesNotKeepTheNextUnitOut) {
  CreateMessageTable("message_42");
  std::vector<std::string> lines;
  // Captures debug output so the close message can be checked.
  platform::SetDebugSink([&](std::u16string_view line) { lines.push_back(platform::Utf16ToUtf8(line)); });
  sqlite3_stmt* left = nullptr;
  {
    DbUnit unit(m_db, m_path);
    // The statement is prepared on the unit's own handle and outlives the unit.
    ASSERT_EQ(sqlite3_prepare_v2(unit->Handle(), "select * from message_42", -1, &left, nullptr), SQLITE_OK);
  }
  platform::SetDebugSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 checks a prefix: exactly one line, starting with the close message.
  EXPECT_EQ(lines[0].rfind("CMessageDatabase::Close() - ", 0), 0u) << lines[0];
  // A fresh unit opens and writes even though the earlier statement is still live.
  Insert("message_42", {"42", "1", "1", "1", "10", "[]", "false", "false"});
  EXPECT_EQ(Rows("message_42").size(), 1u);
  sqlite3_finalize(left);
}

// Another process writing the file makes a unit wait for it (the busy time-out) instead of
// losing the row.
TEST_F(MessageDatabaseTest, AUnitWaitsForAnotherWriterOfTheFile) {
  CreateMessageTable("message_42");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
  // begin immediate takes the write lock at once, holding it until commit.
  ASSERT_EQ(sqlite3_exec(other, "begin immediate;", nullptr, nullptr, nullptr), SQLITE_OK);
  // This insert blocks inside the unit's busy time-out while the other connection holds the write
  // lock.
  std::thread writer([&] { Insert("message_42", {"42", "1", "1", "1", "10", "[]", "false", "false"}); });
  testing_support::GiveOtherThreadsTime();
  // Readers are still let in under that lock, so an empty table means the writer has not got
  // through yet.
  EXPECT_TRUE(Rows("message_42").empty());  // not while the other writer holds the file
  // After the commit releases the lock, the waiting insert goes ahead.
  EXPECT_EQ(sqlite3_exec(other, "commit;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  writer.join();
  EXPECT_EQ(Rows("message_42").size(), 1u);
}

// Units of several threads take turns: every row of every thread is there.
TEST_F(MessageDatabaseTest, UnitsOfSeveralThreadsTakeTurns) {
  CreateMessageTable("message_42");
  constexpr int kThreads = 4;
  constexpr int kRows = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        DbUnit unit(m_db, m_path);
        // An ASSERT failing here ends only this thread's lambda.
        ASSERT_TRUE(unit.IsOpen());
        // Ids are t*1000+i; with 50 rows per thread they never collide (thread 3's last row is
        // 3049), so a short count means lost rows, not replacements.
        const std::string id = std::to_string(t * 1000 + i);
        unit->InsertOrReplace("message_42", {"42", "1", "1", "1", id, "[]", "false", "false"});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads of 50 rows each must leave 200 rows.
  EXPECT_EQ(Query(m_path, "select count(*) from message_42")[0][0], std::to_string(kThreads * kRows));
}

}  // namespace
