// What the contact tests share: a host that records what the contacts asked of it, a view
// over a fresh tree and database in the test's root, and message texts with Base64 names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/shell/tree_dump.h"
#include "transfer_program/messaging/contact_view.h"
#include "transfer_program/messaging/im_json.h"

namespace contact_test {

// Base64 of the UTF-8 names the tests use, written out so that no encoder of ours makes them.
constexpr char kFriendsB64[] = "5pyL5Y+L";     // 朋友
constexpr char kColleaguesB64[] = "5ZCM5LqL";  // 同事
constexpr char kFamilyB64[] = "5a625Lq6";      // 家人
constexpr char kXiaomingB64[] = "5bCP5piO";    // 小明
constexpr char kZhangB64[] = "5byg5LiJ";       // 张三

class RecordingHost : public IContactViewHost {
 public:
  std::string userName = "a.b";
  std::string folder;  // empty: no user folder
  std::vector<std::string> marks;
  std::vector<std::string> frames;
  std::vector<std::u16string> captions;

  std::string SignedInUserName() override { return userName; }
  void SaveLastMessageTime(const std::string& mt) override { marks.push_back(mt); }
  bool UserDataFolder(std::string* out) override {
    *out = folder;
    return !folder.empty();
  }
  int SendFrame(std::string_view json) override {
    frames.emplace_back(json);
    return 0;
  }
  void PostCaption(const std::u16string& caption) override { captions.push_back(caption); }
};

class ContactTest : public testing::Test {
 protected:
  ContactTest() {
    m_host.folder = m_root.Path();
    m_session.SetOwnUserId("1");
  }

  // The contacts page's placeholder, as the view inserts it.
  HTREEITEM InsertPlaceholder() {
    const HTREEITEM item = m_tree.InsertItem(u"联系人 [ 0 ]", 0, 0, TreePlace::Last);
    m_view.SetContactsPlaceholder(item);
    return item;
  }
  // One message element from its JSON text.
  static Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(ReadJson(text, &value)) << text;
    return value;
  }
  void ContactList(const std::string& text) { m_view.OnContactList(Parse(text)); }
  std::vector<std::string> Tree() const { return tree_test::Dump(m_tree); }

  // "group:friend,friend;group:..." of the list; "-" when there is none.
  std::string Layout() {
    return m_view.WithList([](const ::ContactList* list) {
      if (!list) return std::string("-");
      std::string out;
      for (const ContactGroup& group : list->groups) {
        if (!out.empty()) out += ";";
        out += group.groupid.Str() + ":";
        for (size_t i = 0; i < group.members.size(); ++i) {
          out += i ? "," : "";
          out += group.members[i].friendid.View();
        }
      }
      return out;
    });
  }
  // The friend ids whose details-needed flag is set, in list order.
  std::string Flagged() {
    return m_view.WithList([](const ::ContactList* list) {
      std::string out;
      if (!list) return out;
      for (const ContactGroup& group : list->groups) {
        for (const ContactMember& member : group.members) {
          if (!member.detailsNeeded) continue;
          out += out.empty() ? "" : ",";
          out += member.friendid.View();
        }
      }
      return out;
    });
  }

  testing_support::TempRoot m_root;
  TreeControl m_tree;
  CMessageDatabase m_database;
  MessagingSession m_session;
  RecordingHost m_host;
  CContactView m_view{m_tree, m_database, m_session, m_host};
};

}  // namespace contact_test
