// The contact-list message on the model: the first fill and the merge, told by what the
// tree shows, how the list is laid out and which friends are asked about afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transfer_program/messaging/contact_test_support.h"

namespace {

using contact_test::ContactTest;

// The name is passed through as base64, as the contact-list message carries it.
std::string Group(const std::string& id, const std::string& nameB64) {
  return R"({"groupid":")" + id + R"(","groupname":")" + nameB64 + R"("})";
}
// The mark defaults to "5", so cases only spell it out when they change it.
std::string Friend(const std::string& id, const std::string& group, const std::string& online,
                   const std::string& mt = "5") {
  return R"({"friendid":")" + id + R"(","groupid":")" + group + R"(","online":")" + online + R"(","mt":")" + mt +
         R"("})";
}
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}
// A contact list of the local user 1 (小明) with the mark 9.
std::string List(const std::vector<std::string>& groups, const std::vector<std::string>& friends) {
  // The local user is id 1 with mark 9; this nickname is the same base64 that fn 2 uses for 小明.
  return R"({"fn":1,"id":"1","nickname":"5bCP5piO","mt":"9","chatgroups":[)" + Join(groups) +
         R"(],"chatfriends":[)" + Join(friends) + "]}";
}

struct Case {
  const char* name;
  std::vector<std::string> messages;  // fn 1, fn 2 or fn 6 elements, in order
  std::vector<std::string> tree;
  // The layout is each group's id, a colon and its member ids joined by commas, with groups
  // separated by semicolons, all in list order.
  const char* layout;
  // After each message: the friends flagged for details (the dispatcher then asks, which
  // clears the flags).
  std::vector<std::string> flagged;
  // localid/localname afterwards.
  const char* local = "1/小明";
};

// A tree row lists a group's name and member count in brackets; an indented row is a friend's
// label with the item's image.
std::vector<Case> Cases() {
  const std::string g7 = Group("7", contact_test::kFriendsB64);      // 朋友
  const std::string g8 = Group("8", contact_test::kColleaguesB64);   // 同事
  const std::string g9 = Group("9", contact_test::kFamilyB64);       // 家人
  const std::string named42 = R"({"fn":2,"chatfriends":[{"friendid":"42","nickname":"5bCP5piO"}]})";
  // Online friends go to the top of the tree, so 43 is shown before 41, and offline ones go last,
  // while the list keeps message order. A removed middle group is replaced by the last group. A
  // non-object group entry stays as an empty entry with no id. An id of 20 bytes is rejected while
  // 19 bytes fit, and a group with that id is kept with an empty id and no item.
  return {
      {"first list: a labelled, expanded group, the friend by its id, the placeholder gone",
       {List({g7}, {Friend("42", "7", "true")})},
       {"朋友 [1]|1+", "  42|7"},
       "7:42",
       {"42"}},
      {"placement: true and TRUE first, false last",
       {List({g7}, {Friend("41", "7", "true"), Friend("42", "7", "false"), Friend("43", "7", "TRUE")})},
       {"朋友 [3]|1+", "  43|7", "  41|7", "  42|7"},
       "7:41,42,43",
       {"41,42,43"}},
      {"a friend of an unknown group is not stored and not counted",
       {List({g7}, {Friend("42", "7", "true"), Friend("99", "8", "true")})},
       {"朋友 [1]|1+", "  42|7"},
       "7:42",
       {"42"}},
      {"a friend no longer listed loses its item; the group shows 0",
       {List({g7}, {Friend("42", "7", "true")}), List({g7}, {})},
       {"朋友 [0]|1+"},
       "7:",
       {"42", ""}},
      {"without chatfriends nothing is removed",
       {List({g7}, {Friend("42", "7", "true")}), R"({"fn":1,"chatgroups":[)" + g7 + "]}"},
       {"朋友 [1]|1+", "  42|7"},
       "7:42",
       {"42", ""},
       "1/a.b"},  // the second message names no local user
      {"a friend moved from group 7 to 8 is added anew and asked about again",
       {List({g7, g8}, {Friend("42", "7", "true")}), List({g7, g8}, {Friend("42", "8", "true")})},
       {"朋友 [0]|1+", "同事 [1]|1+", "  42|7"},
       "7:;8:42",
       {"42", "42"}},
      {"a new mark flags the friend again while it differs; the item stays",
       {List({g7}, {Friend("42", "7", "true", "5")}), List({g7}, {Friend("42", "7", "true", "6")}),
        List({g7}, {Friend("42", "7", "true", "6")}), List({g7}, {Friend("42", "7", "true", "5")})},
       {"朋友 [1]|1+", "  42|7"},
       "7:42",
       {"42", "42", "42", ""}},
      {"going offline re-inserts the item last, labelled with the nickname",
       {List({g7}, {Friend("41", "7", "true"), Friend("42", "7", "true")}), named42,
        List({g7}, {Friend("41", "7", "true"), Friend("42", "7", "false")}),
        List({g7}, {Friend("41", "7", "false"), Friend("42", "7", "false")})},
       {"朋友 [2]|1+", "  小明|7", "  41|7"},
       "7:41,42",
       {"41,42", "", "", ""}},
      {"a removed middle group takes the last group into its place; the tree keeps the rest",
       {List({g7, g8, g9}, {Friend("41", "7", "true"), Friend("42", "8", "true"), Friend("43", "9", "true")}),
        List({g7, g9}, {Friend("41", "7", "true"), Friend("43", "9", "true")})},
       {"朋友 [1]|1+", "  41|7", "家人 [1]|1+", "  43|7"},
       "7:41;9:43",
       {"41,42,43", ""}},
      {"a number among the groups keeps its numbered, empty entry",
       {List({g7, "5", g8}, {Friend("41", "7", "true"), Friend("42", "8", "true")})},
       {"朋友 [1]|1+", "  41|7", "同事 [1]|1+", "  42|7"},
       "7:41;:;8:42",
       {"41,42"}},
      {"a friend without presence is stored without an item",
       {List({g7}, {R"({"friendid":"42","groupid":"7","mt":"5"})"})},
       {"朋友 [1]|1+"},
       "7:42",
       {"42"}},
      // Mends: keys are read per element.
      {"a nameless group element keeps the group's name",
       {List({g7}, {Friend("42", "7", "true")}), List({R"({"groupid":"7"})"}, {Friend("42", "7", "true")})},
       {"朋友 [1]|1+", "  42|7"},
       "7:42",
       {"42", ""}},
      {"a renamed group is relabelled",
       {List({g7}, {Friend("42", "7", "true")}), List({Group("7", contact_test::kColleaguesB64)}, {Friend("42", "7", "true")})},
       {"同事 [1]|1+", "  42|7"},
       "7:42",
       {"42", ""}},
      {"a friend without an id is skipped",
       {List({g7}, {R"({"groupid":"7","online":"true","mt":"5"})", Friend("42", "7", "true")})},
       {"朋友 [1]|1+", "  42|7"},
       "7:42",
       {"42"}},
      {"an id of 20 bytes does not fit and is skipped; 19 bytes fit",
       {List({g7, Group("12345678901234567890", contact_test::kFamilyB64)},
             {Friend("12345678901234567890", "7", "true"), Friend("1234567890123456789", "7", "true")})},
       {"朋友 [1]|1+", "  1234567890123456789|7"},
       "7:1234567890123456789;:",
       {"1234567890123456789"}},
      {"a group without a name has no item: its friends stand at the top level",
       {List({R"({"groupid":"7"})"}, {Friend("42", "7", "true")})},
       {"42|7"},
       "7:42",
       {"42"}},
      {"without id and nickname the local user is the session's id and the account name",
       {R"({"fn":1,"chatgroups":[)" + g7 + R"(],"chatfriends":[)" + Friend("42", "7", "true") + "]}"},
       {"朋友 [1]|1+", "  42|7"},
       "7:42",
       {"42"},
       "1/a.b"},
      {"groups and friends added by a later list",
       {List({g7}, {Friend("41", "7", "true")}), List({g7, g8}, {Friend("41", "7", "true"), Friend("42", "8", "false")})},
       {"朋友 [1]|1+", "  41|7", "同事 [1]|1+", "  42|7"},
       "7:41;8:42",
       {"41", "42"}},
  };
}

// Each case gets a fresh tree, database and view with the placeholder inserted, so no case depends
// on an earlier one.
TEST_F(ContactTest, ContactListMessagesOnTheModel) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TreeControl tree;
    CMessageDatabase database;
    CContactView view(tree, database, m_session, m_host);
    view.SetContactsPlaceholder(tree.InsertItem(u"联系人 [ 0 ]", 0, 0, TreePlace::Last));
    std::vector<std::string> flagged;
    for (const std::string& text : c.messages) {
      const Json::Value message = Parse(text);
      const int fn = message["fn"].asInt();
      if (fn == 1) view.OnContactList(message);
      if (fn == 2) view.OnFriendDetails(message);
      if (fn == 6) view.OnFriendOnline(message);
      // The flags are read right after each message and before the request below, because the
      // request clears them as the dispatcher's request would.
      flagged.push_back(view.WithList([](const ::ContactList* list) {
        std::string out;
        for (const ContactGroup& group : list->groups) {
          for (const ContactMember& member : group.members) {
            if (!member.detailsNeeded) continue;
            out += out.empty() ? "" : ",";
            out += member.friendid.View();
          }
        }
        return out;
      }));
      // This stands in for the dispatcher's fn 2 request: it clears the flags before the next
      // message.
      view.RequestFriendDetails();
    }
    EXPECT_EQ(tree_test::Dump(tree), c.tree);
    // Every case starts with a list message, which removes the placeholder.
    EXPECT_EQ(view.ContactsPlaceholder(), 0u);
    EXPECT_EQ(flagged, c.flagged);
    const std::string layout = view.WithList([](const ::ContactList* list) {
      std::string out;
      for (const ContactGroup& group : list->groups) {
        if (!out.empty()) out += ";";
        out += group.groupid.Str() + ":";
        for (size_t i = 0; i < group.members.size(); ++i) {
          out += i ? "," : "";
          out += group.members[i].friendid.View();
          // Each stored member carries the id of the group it sits in, including after moves and
          // group replacement.
          EXPECT_EQ(group.members[i].groupid.View(), group.groupid.View());
        }
      }
      return out;
    });
    EXPECT_EQ(layout, c.layout);
    EXPECT_EQ(view.WithList([](const ::ContactList* l) { return l->localid.Str() + "/" + l->localname.Str(); }),
              c.local);
  }
}

TEST_F(ContactTest, TheLocalUserComesFromTheMessageOrFromTheSession) {
  // With no id or nickname, the local user is the session's id and account name, and without a
  // mark nothing is sent to the host.
  ContactList(R"({"fn":1,"chatgroups":[],"chatfriends":[]})");
  EXPECT_EQ(m_view.WithList([](const ::ContactList* l) { return l->localid.Str() + "/" + l->localname.Str(); }),
            "1/a.b");
  EXPECT_TRUE(m_host.marks.empty());
  ContactList(R"({"fn":1,"id":"12","nickname":"5bCP5piO","mt":"99","lt":"77"})");
  EXPECT_EQ(m_view.WithList([](const ::ContactList* l) {
              return l->localid.Str() + "/" + l->localname.Str() + "/" + l->localmt.Str() + "/" + l->locallt.Str();
            }),
            "12/小明/99/77");
  // Every string mark goes to the fetch mark; a number is not a mark.
  ContactList(R"({"fn":1,"mt":"100"})");
  ContactList(R"({"fn":1,"mt":101})");
  ContactList(R"({"fn":1,"mt":"100"})");
  // The marks are "99", "100" and "100": the numeric 101 is not forwarded, while a repeated string
  // mark is forwarded again.
  EXPECT_EQ(m_host.marks, (std::vector<std::string>{"99", "100", "100"}));
  EXPECT_TRUE(m_view.TakeContactListReceived());
  // Taking the received flag clears it, so only the first take returns true.
  EXPECT_FALSE(m_view.TakeContactListReceived());
}

TEST_F(ContactTest, SurplusGroupsAndMembersAreDropped) {
  std::vector<std::string> groups;
  for (int i = 1; i <= 31; ++i) groups.push_back(Group(std::to_string(i), contact_test::kFriendsB64));
  std::vector<std::string> friends;
  for (int i = 1; i <= 451; ++i) friends.push_back(Friend(std::to_string(1000 + i), "1", "false"));
  // Friend 5 belongs to group 30, which is kept; friend 6 belongs to the 31st group, which is
  // dropped.
  friends.push_back(Friend("5", "30", "true"));
  friends.push_back(Friend("6", "31", "true"));
  ContactList(List(groups, friends));
  m_view.WithList([](const ::ContactList* list) {
    EXPECT_EQ(list->groups.size(), 30u);
    EXPECT_EQ(list->groups[0].members.size(), 450u);
    // Group 0 keeps its first 450 friends, the last being 1000 + 450.
    EXPECT_EQ(list->groups[0].members.back().friendid.View(), "1450");
    EXPECT_EQ(list->groups[29].groupid.View(), "30");
    EXPECT_EQ(list->groups[29].members.size(), 1u);
  });
  EXPECT_EQ(m_tree.Children(0).size(), 30u);
  EXPECT_EQ(m_tree.Children(m_tree.Children(0)[0]).size(), 450u);

  // A merge that brings a 31st group drops it too; a known one is still updated.
  groups[30] = Group("31", contact_test::kColleaguesB64);
  ContactList(List(groups, friends));
  m_view.WithList([](const ::ContactList* list) {
    EXPECT_EQ(list->groups.size(), 30u);
    EXPECT_EQ(list->groups[0].members.size(), 450u);
    EXPECT_EQ(list->FindGroup("31"), nullptr);
  });
  // There are 30 group items, 450 friends under group 0 and friend 5 under group 30, which makes
  // 481 items.
  EXPECT_EQ(m_tree.Count(), 30u + 451u);
}

TEST_F(ContactTest, NamesAreCutAtACharacterAndCleaned) {
  // 300 bytes of 同 (3 bytes each): 85 whole characters fit into 255 bytes.
  std::string longName;
  // Each 同 is 3 bytes, so the name is 300 bytes, divisible by 3, and the encoder needs no padding.
  for (int i = 0; i < 100; ++i) longName += "同";
  const std::string b64Long = [&] {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;  // test's own encoder: whole groups only (300 bytes)
    for (size_t i = 0; i + 3 <= longName.size(); i += 3) {
      const uint32_t v = uint32_t(uint8_t(longName[i])) << 16 | uint32_t(uint8_t(longName[i + 1])) << 8 |
                         uint8_t(longName[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
    }
    return out;
  }();
  // "YWIAY2Q=" is "ab\0cd"; "/4E=" is 0xFF 0x81, not UTF-8.
  ContactList(List({Group("7", b64Long), Group("8", "YWIAY2Q="), Group("9", "/4E=")}, {}));
  m_view.WithList([&](const ::ContactList* list) {
    // 255 bytes are exactly 85 whole characters of 3 bytes each, so the cut falls on a character
    // boundary.
    EXPECT_EQ(list->groups[0].groupname.Str(), longName.substr(0, 255));
    // The NUL byte ends the name, so only "ab" remains.
    EXPECT_EQ(list->groups[1].groupname.Str(), "ab");
    // Each of the two invalid bytes becomes one 3-byte replacement character.
    EXPECT_EQ(list->groups[2].groupname.Str(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  });
  ::ContactMember member;
  member.SetNickname("abcdefghijklmnopqrstuvwxyz");
  // SetCut keeps only the first five bytes, and "trueX" does not count as an online value.
  member.online.SetCut("trueXYZ");
  EXPECT_EQ(member.online.View(), "trueX");
  EXPECT_FALSE(IsOnlineText(member.online.View()));
  // Set rejects an id of 20 bytes and leaves the field empty instead of truncating it.
  EXPECT_FALSE(member.friendid.Set("12345678901234567890"));
  EXPECT_TRUE(member.friendid.Empty());
}

TEST_F(ContactTest, AListMessageRemovesTheContactsPlaceholderOnlyOnce) {
  const HTREEITEM placeholder = InsertPlaceholder();
  // An empty list removes the placeholder item and resets its handle to 0, adding no group, member
  // or flag.
  ContactList(R"({"fn":1,"chatgroups":[],"chatfriends":[]})");
  EXPECT_FALSE(m_tree.GetItem(placeholder, nullptr));
  EXPECT_EQ(m_view.ContactsPlaceholder(), 0u);
  EXPECT_TRUE(Tree().empty());
  EXPECT_EQ(Layout(), "");
  EXPECT_EQ(Flagged(), "");
}

}  // namespace
