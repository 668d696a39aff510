// Friend details and presence: the fn 2 request, the fn 2 reply and fn 6.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transfer_program/messaging/contact_test_support.h"

namespace {

using contact_test::ContactTest;

class FriendDetailsTest : public ContactTest {
 protected:
  // Groups 7 (朋友) and 8 (同事); friend 42 in both, 41 in 7; all online.
  void TwoGroups() {
    ContactList(R"({"fn":1,"id":"1","chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"},
                                                   {"groupid":"8","groupname":"5ZCM5LqL"}],
      "chatfriends":[{"friendid":"42","groupid":"7","online":"true","mt":"5"},
                     {"friendid":"41","groupid":"7","online":"true","mt":"5"},
                     {"friendid":"42","groupid":"8","online":"true","mt":"5"}]})");
  }
  void Details(const std::string& text) { m_view.OnFriendDetails(Parse(text)); }
  void Online(const std::string& text) { m_view.OnFriendOnline(Parse(text)); }
};

TEST_F(FriendDetailsTest, TheRequestListsEveryFlaggedEntryOnce) {
  EXPECT_FALSE(m_view.RequestFriendDetails());  // no list
  TwoGroups();
  EXPECT_TRUE(m_view.RequestFriendDetails());
  ASSERT_EQ(m_host.frames.size(), 1u);
  EXPECT_EQ(m_host.frames[0],
            "[{\"chatfriends\":[{\"friendid\":\"42\"},{\"friendid\":\"41\"},{\"friendid\":\"42\"}],\"fn\":2}]\n");
  // The flags are cleared: nothing more to ask, no frame.
  EXPECT_FALSE(m_view.RequestFriendDetails());
  EXPECT_EQ(m_host.frames.size(), 1u);
}

struct DetailsCase {
  const char* name;
  std::vector<std::string> messages;  // fn 2 or fn 6 elements after TwoGroups
  std::vector<std::string> tree;
  std::vector<std::u16string> captions;
};

TEST_F(FriendDetailsTest, RepliesAndPresenceOnTheTree) {
  const DetailsCase cases[] = {
      {"a nickname names every entry of the friend",
       {R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":"5bCP5piO"}]})"},
       {"朋友 [2]|1+", "  41|7", "  小明|7", "同事 [1]|1+", "  小明|7"},
       {}},
      {"an empty nickname shows the id",
       {R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":"5bCP5piO"}]})",
        R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":""}]})"},
       {"朋友 [2]|1+", "  41|7", "  42|7", "同事 [1]|1+", "  42|7"},
       {}},
      {"the own entry sets the caption and no member",
       {R"({"fn":2,"chatfriends":[{"friendid":"1","nickname":"5byg5LiJ"}]})"},
       {"朋友 [2]|1+", "  41|7", "  42|7", "同事 [1]|1+", "  42|7"},
       {u"张三"}},
      {"malformed entries are skipped one by one",
       {R"({"fn":2,"chatfriends":[5,{"friendid":42,"nickname":"5bCP5piO"},{"friendid":"41"},
                                    {"friendid":"41","nickname":7},{"friendid":"41","nickname":"5byg5LiJ"}]})",
        R"({"fn":2,"chatfriends":{"friendid":"42","nickname":"5bCP5piO"}})", R"({"fn":2})"},
       {"朋友 [2]|1+", "  张三|7", "  42|7", "同事 [1]|1+", "  42|7"},
       {}},
      {"fn 6 offline moves only the first entry to the end of its group",
       {R"({"fn":6,"friendid":"42","online":"false"})"},
       {"朋友 [2]|1+", "  41|7", "  |7", "同事 [1]|1+", "  42|7"},
       {}},
      {"fn 6 online moves it first, with its nickname",
       {R"({"fn":2,"chatfriends":[{"friendid":"41","nickname":"5byg5LiJ"}]})",
        R"({"fn":6,"friendid":"41","online":"TRUE"})"},
       {"朋友 [2]|1+", "  张三|7", "  42|7", "同事 [1]|1+", "  42|7"},
       {}},
      {"True and 1 mean offline",
       {R"({"fn":6,"friendid":"41","online":"True"})", R"({"fn":6,"friendid":"42","online":"1"})"},
       {"朋友 [2]|1+", "  |7", "  |7", "同事 [1]|1+", "  42|7"},
       {}},
      {"a JSON boolean, a number id or an unknown friend change nothing",
       {R"({"fn":6,"friendid":"41","online":true})", R"({"fn":6,"friendid":41,"online":"false"})",
        R"({"fn":6,"friendid":"99","online":"true"})", R"({"fn":6,"friendid":"41"})"},
       {"朋友 [2]|1+", "  41|7", "  42|7", "同事 [1]|1+", "  42|7"},
       {}},
  };
  for (const DetailsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeControl tree;
    CMessageDatabase database;
    MessagingSession session;
    session.SetOwnUserId("1");
    contact_test::RecordingHost host;
    CContactView view(tree, database, session, host);
    view.OnContactList(Parse(R"({"fn":1,"id":"1","chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"},
                                                               {"groupid":"8","groupname":"5ZCM5LqL"}],
      "chatfriends":[{"friendid":"42","groupid":"7","online":"true","mt":"5"},
                     {"friendid":"41","groupid":"7","online":"true","mt":"5"},
                     {"friendid":"42","groupid":"8","online":"true","mt":"5"}]})"));
    for (const std::string& text : c.messages) {
      const Json::Value message = Parse(text);
      if (message["fn"].asInt() == 2) view.OnFriendDetails(message);
      if (message["fn"].asInt() == 6) view.OnFriendOnline(message);
    }
    EXPECT_EQ(tree_test::Dump(tree), c.tree);
    EXPECT_EQ(host.captions, c.captions);
    EXPECT_EQ(session.OwnNickname(), c.captions.empty() ? u"" : c.captions.back());
  }
}

// The list's own id names the local user too (a list loaded before the login said who).
TEST_F(FriendDetailsTest, TheListsLocalIdAlsoNamesTheLocalUser) {
  m_session.Clear();
  ContactList(R"({"fn":1,"id":"5","chatgroups":[],"chatfriends":[]})");
  Details(R"({"fn":2,"chatfriends":[{"friendid":"5","nickname":"5bCP5piO"},{"friendid":"5"}]})");
  EXPECT_EQ(m_host.captions, (std::vector<std::u16string>{u"小明"}));
  EXPECT_EQ(m_session.OwnNickname(), u"小明");
}

// A nickname is kept valid: cut at its first NUL, bad bytes replaced, cut to the field.
TEST_F(FriendDetailsTest, NicknamesAreKeptValid) {
  TwoGroups();
  Details(R"({"fn":2,"chatfriends":[{"friendid":"41","nickname":"YWIAY2Q="},{"friendid":"42","nickname":"/w=="}]})");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"朋友 [2]|1+", "  ab|7", "  \xEF\xBF\xBD|7", "同事 [1]|1+",
                                              "  \xEF\xBF\xBD|7"}));
  // "77u/5bCP5piO" is U+FEFF then 小明: the label drops the mark, the list keeps the bytes.
  Details(R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":"77u/5bCP5piO"}]})");
  EXPECT_EQ(Tree()[4], "  小明|7");
  m_view.WithList([](const ::ContactList* list) {
    EXPECT_EQ(list->groups[1].members[0].nickname.View(), "\xEF\xBB\xBF小明");
    EXPECT_EQ(list->groups[0].members[1].nickname.View(), "ab");
    EXPECT_EQ(list->groups[0].members[1].nicknameCopy.View(), "ab");
  });
}

}  // namespace
