// The contact list between the view and data.db: save, load, unread flags and the tree fill.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/transfer_program/messaging/contact_test_support.h"

namespace {

using contact_test::ContactTest;
using Rows = std::vector<std::vector<std::string>>;

class ContactStoreTest : public ContactTest {
 protected:
  std::string DbPath() const { return m_root / "data.db"; }

  Rows Query(const std::string& sql) {
    Rows rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.emplace_back(text ? text : "<null>");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }
  // Runs statements of the test's own on the file (rows a foreign writer left).
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
    sqlite3_close(db);
  }
  void CreateUsers() {
    Exec("create table im_users(localid  char(20),  localmt  char(20),  locallt  char(20),  localname char(50),  "
         "friendid char(20),  nickname char(20),  mt char(20),  mail INTEGER,  online char(6),  groupid char(20),  "
         "groupname char(50)  )");
  }
  void Reload() {
    m_view.FreeContactList();
    m_view.LoadUnreadCounts();
    m_view.FillContactTree();
  }
};

// Two groups of three and an empty one, nicknames known for some: the save writes one row
// per member with the local user's fields, and the load gives the same list back.
TEST_F(ContactStoreTest, SaveAndLoadKeepTheListInOrder) {
  ContactList(R"({"fn":1,"id":"1","nickname":"5bCP5piO","mt":"90","lt":"80",
    "chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"},{"groupid":"8","groupname":"5ZCM5LqL"},
                  {"groupid":"9","groupname":"5a625Lq6"}],
    "chatfriends":[{"friendid":"43","groupid":"7","online":"true","mt":"5"},
                   {"friendid":"41","groupid":"7","online":"false","mt":"5"},
                   {"friendid":"42","groupid":"7","online":"true","mt":"5"},
                   {"friendid":"51","groupid":"8","online":"true","mt":"6"},
                   {"friendid":"42","groupid":"8","online":"true","mt":"6"},
                   {"friendid":"53","groupid":"8","online":"true","mt":"6"}]})");
  m_view.OnFriendDetails(Parse(R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":"5byg5LiJ"},
                                                          {"friendid":"51","nickname":"Jw=="}]})"));
  m_view.WithList([](::ContactList* list) { list->groups[1].members[2].unread = 1; });
  ASSERT_TRUE(m_view.GetMessageDatabasePath());
  EXPECT_EQ(m_view.CopyMessageDatabasePath(), DbPath());
  m_view.SaveContactList();

  EXPECT_EQ(Query("select * from im_users"),
            (Rows{{"1", "90", "80", "小明", "43", "", "5", "0", "false", "7", "朋友"},
                  {"1", "90", "80", "小明", "41", "", "5", "0", "false", "7", "朋友"},
                  {"1", "90", "80", "小明", "42", "张三", "5", "0", "false", "7", "朋友"},
                  {"1", "90", "80", "小明", "51", "'", "6", "0", "false", "8", "同事"},
                  {"1", "90", "80", "小明", "42", "张三", "6", "0", "false", "8", "同事"},
                  {"1", "90", "80", "小明", "53", "", "6", "1", "false", "8", "同事"}}));

  InsertPlaceholder();
  Reload();
  EXPECT_EQ(Layout(), "7:43,41,42;8:51,42,53");
  EXPECT_EQ(Flagged(), "");
  m_view.WithList([](const ::ContactList* list) {
    EXPECT_EQ(list->localid.View(), "1");
    EXPECT_EQ(list->localmt.View(), "90");
    EXPECT_EQ(list->locallt.View(), "80");
    EXPECT_EQ(list->localname.View(), "小明");
    EXPECT_EQ(list->listReceived, 0);
    for (const ContactGroup& group : list->groups) {
      for (const ContactMember& member : group.members) {
        EXPECT_TRUE(member.mt.Empty());  // not read back
        EXPECT_EQ(member.online.View(), "false");
        EXPECT_EQ(member.unread, 0);  // from the message tables, of which there are none
        EXPECT_EQ(member.nickname.View(), member.nicknameCopy.View());
      }
    }
  });
  EXPECT_EQ(Tree(), (std::vector<std::string>{"朋友 [ 3 ]|0+", "  |7", "  |7", "  张三|7", "同事 [ 3 ]|0+", "  '|7",
                                              "  张三|7", "  |7"}));
  EXPECT_EQ(m_view.ContactsPlaceholder(), 0u);
  // The group without members is gone.
  EXPECT_EQ(m_view.WithList([](const ::ContactList* list) { return list->groups.size(); }), 2u);

  // A second save replaces the rows.
  m_view.SaveContactList();
  EXPECT_EQ(Query("select count(*) from im_users"), (Rows{{"6"}}));
}

// What the messaging session's logout asks of the contacts: the listed friends, then the
// tree and list gone.
TEST_F(ContactStoreTest, TheLogoutListsTheFriendsThenClearsTheContacts) {
  EXPECT_TRUE(m_view.ListedFriendIds().empty());
  ContactList(R"({"fn":1,"chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"},{"groupid":"8","groupname":"5ZCM5LqL"}],
    "chatfriends":[{"friendid":"42","groupid":"7","online":"true"},{"friendid":"41","groupid":"8","online":"true"},
                   {"friendid":"42","groupid":"8","online":"true"}]})");
  EXPECT_EQ(m_view.ListedFriendIds(), (std::vector<std::string>{"42", "41", "42"}));
  InsertPlaceholder();
  m_view.ClearContacts();
  EXPECT_EQ(m_tree.Count(), 0u);
  EXPECT_EQ(m_view.ContactsPlaceholder(), 0u);
  EXPECT_EQ(Layout(), "-");
  EXPECT_TRUE(m_view.ListedFriendIds().empty());
}

TEST_F(ContactStoreTest, RowsOfGroupsABAGiveTwoGroups) {
  CreateUsers();
  Exec("insert into im_users values('1','m','l','me','41','n1','x','1','true','A','ga')");
  Exec("insert into im_users values('2','m2','l2','me2','42','n2','x','0','false','B','gb')");
  Exec("insert into im_users values('3','m3','l3','me3','43','n3','x','0','false','A','other')");
  Reload();
  EXPECT_EQ(Layout(), "A:41,43;B:42");
  m_view.WithList([](const ::ContactList* list) {
    EXPECT_EQ(list->localid.View(), "1");
    EXPECT_EQ(list->localname.View(), "me");
    EXPECT_EQ(list->groups[0].groupname.View(), "ga");
    EXPECT_EQ(list->groups[0].members[0].online.View(), "true");
    EXPECT_EQ(list->groups[0].members[0].unread, 0);  // mail is not read
  });
  EXPECT_EQ(Tree(), (std::vector<std::string>{"ga [ 2 ]|0+", "  n1|7", "  n3|7", "gb [ 1 ]|0+", "  n2|7"}));
}

TEST_F(ContactStoreTest, WithoutImUsersTheTableIsCreatedEmptyAndNoListMade) {
  const HTREEITEM placeholder = InsertPlaceholder();
  Reload();
  EXPECT_EQ(Layout(), "-");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"联系人 [ 0 ]|0"}));
  EXPECT_EQ(m_view.ContactsPlaceholder(), placeholder);
  EXPECT_EQ(Query("select sql from sqlite_master where name='im_users'"),
            (Rows{{"CREATE TABLE im_users(localid  char(20), localmt  char(20), locallt  char(20), localname char(50), "
                   "friendid char(20), nickname char(20), mt char(20), mail INTEGER, online char(6), groupid char(20), "
                   "groupname char(50) )"}}));
  // An empty im_users gives an empty list: the tree shows nothing, the placeholder is gone.
  Reload();
  EXPECT_EQ(Layout(), "");
  EXPECT_TRUE(Tree().empty());
  EXPECT_EQ(m_view.ContactsPlaceholder(), 0u);
  // Saving the empty list leaves the table empty.
  m_view.SaveContactList();
  EXPECT_EQ(Query("select count(*) from im_users"), (Rows{{"0"}}));
}

TEST_F(ContactStoreTest, WithoutAUserFolderNothingIsReadOrWritten) {
  m_host.folder.clear();
  ContactList(R"({"fn":1,"chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"}],
                  "chatfriends":[{"friendid":"42","groupid":"7","online":"true"}]})");
  m_view.SaveContactList();
  m_view.FreeContactList();
  EXPECT_EQ(Layout(), "-");
  EXPECT_EQ(access(DbPath().c_str(), F_OK), -1);
}

TEST_F(ContactStoreTest, UnreadFlagsComeFromTheMessageTables) {
  CreateUsers();
  for (const char* id : {"41", "42", "43", "44", "4;5"})
    Exec(std::string("insert into im_users values('1','','','me','") + id + "','','','0','false','A','ga')");
  const std::string columns =
      "(senderid char(20),  recvid char(20),  smt char(20),  cmt char(20),  id char(20) primary key,  "
      "content TEXT,  flag char(6),  iswho char(6)  )";
  Exec("create table message_41" + columns);
  Exec("insert into message_41 values('41','1','1','1','10','[]','false','false')");
  Exec("create table message_42" + columns);
  Exec("insert into message_42 values('42','1','1','1','10','[]','true','false')");
  Exec("insert into message_42 values('1','42','1','1','0','[]','false','true')");
  Exec("create table message_43" + columns);
  Exec("insert into message_43 values('43','1','1','1','10','[]','FALSE','false')");
  Reload();
  const std::string unread = m_view.WithList([](const ::ContactList* list) {
    std::string out;
    for (const ContactMember& member : list->groups[0].members) out += char('0' + member.unread);
    return out;
  });
  EXPECT_EQ(unread, "10100");
}

// A data.db that this program did not write: overlong identifiers skip their row, long
// names are cut at a character, NULL reads as empty, and the caps hold.
TEST_F(ContactStoreTest, AForeignTableIsReadWithinTheFields) {
  CreateUsers();
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "家";
  Exec("insert into im_users values('1',NULL,NULL,NULL,'41',NULL,NULL,NULL,NULL,'A',NULL)");
  Exec("insert into im_users values('1','','','','12345678901234567890','x','','0','false','A','ga')");
  Exec("insert into im_users values('1','','','','42','" + longName + "','','0','false','12345678901234567890','g')");
  Exec("insert into im_users values('1','','','','43','" + longName + "','','0','online!','B','" + longName + "')");
  for (int g = 0; g < 31; ++g) {
    Exec("insert into im_users values('1','','','','44','','','0','false','G" + std::to_string(g) + "','g')");
  }
  Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 451) "
       "insert into im_users select '1','','','',cast(1000 + i as text),'','','0','false','B','' from n");
  Reload();
  m_view.WithList([&](const ::ContactList* list) {
    ASSERT_EQ(list->groups.size(), 30u);
    EXPECT_EQ(list->groups[0].groupid.View(), "A");
    ASSERT_EQ(list->groups[0].members.size(), 1u);
    EXPECT_EQ(list->groups[0].members[0].friendid.View(), "41");
    EXPECT_TRUE(list->groups[0].members[0].nickname.Empty());
    EXPECT_TRUE(list->groups[0].groupname.Empty());
    EXPECT_TRUE(list->localname.Empty());
    const ContactGroup& b = list->groups[1];
    EXPECT_EQ(b.groupid.View(), "B");
    EXPECT_EQ(b.groupname.View(), longName.substr(0, 255));
    ASSERT_EQ(b.members.size(), 450u);
    EXPECT_EQ(b.members[0].nickname.View(), longName.substr(0, 255));
    EXPECT_EQ(b.members[0].online.View(), "onlin");
    EXPECT_EQ(b.members[449].friendid.View(), "1449");
    EXPECT_EQ(list->groups[29].groupid.View(), "G27");
  });
}

}  // namespace
