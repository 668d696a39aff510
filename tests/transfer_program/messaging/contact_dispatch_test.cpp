// The contacts behind the dispatcher: the fn 1, 2 and 6 handlers in the order the
// dispatcher calls them, and the contact list shared by the receive and user-interface
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer_program/messaging/contact_test_support.h"
#include "transfer_program/messaging/im_dispatcher.h"
#include "transfer_program/messaging/im_server_connection.h"

namespace {

using contact_test::ContactTest;

// The view's handlers: the contact messages go to the contacts, the rest is not theirs.
class ContactHandlers : public IMessageHandlers {
 public:
  explicit ContactHandlers(CContactView& view) : m_view(view) {}
  void OnContactList(const Json::Value& e) override { m_view.OnContactList(e); }
  bool RequestFriendDetails() override { return m_view.RequestFriendDetails(); }
  bool TakeContactListReceived() override { return m_view.TakeContactListReceived(); }
  void OnFriendDetails(const Json::Value& e) override { m_view.OnFriendDetails(e); }
  void OnFriendOnline(const Json::Value& e) override { m_view.OnFriendOnline(e); }
  void OnMessageAck(const Json::Value&) override {}
  void OnMessagesReceived(const Json::Value&) override {}
  void OnForcedLogout() override {}
  void OnFileOffer(const Json::Value&) override {}
  void OnChatMessages(const Json::Value&) override {}
  void OnSharedFileList(const Json::Value&) override {}

 private:
  CContactView& m_view;
};

class ContactDispatchTest : public ContactTest {
 protected:
  CImServerConnection m_connection;  // not connected: the ready frame goes nowhere
  ContactHandlers m_handlers{m_view};
  CServerMessageDispatcher m_dispatcher{m_handlers, m_connection};
};

TEST_F(ContactDispatchTest, AListWithNewFriendsAsksForTheirDetailsBeforeTheReadyMessage) {
  m_dispatcher.DispatchServerMessage(R"([{"fn":1,"id":"1","chatgroups":[{"groupid":"7","groupname":"5pyL5Y+L"}],
    "chatfriends":[{"friendid":"42","groupid":"7","online":"true","mt":"5"}]}])");
  EXPECT_EQ(m_host.frames, (std::vector<std::string>{"[{\"chatfriends\":[{\"friendid\":\"42\"}],\"fn\":2}]\n"}));
  EXPECT_FALSE(m_dispatcher.Fn5Sent());
  m_dispatcher.DispatchServerMessage(R"([{"fn":2,"chatfriends":[{"friendid":"42","nickname":"5bCP5piO"}]},
                                         {"fn":6,"friendid":"42","online":"false"}])");
  EXPECT_TRUE(m_dispatcher.Fn5Sent());
  EXPECT_EQ(Tree(), (std::vector<std::string>{"朋友 [1]|1+", "  小明|7"}));
}

TEST_F(ContactDispatchTest, AListWithNothingToAskSendsTheReadyMessage) {
  m_dispatcher.DispatchServerMessage(R"([{"fn":1,"id":"1","chatgroups":[],"chatfriends":[]}])");
  EXPECT_TRUE(m_host.frames.empty());
  EXPECT_TRUE(m_dispatcher.Fn5Sent());
  EXPECT_FALSE(m_view.TakeContactListReceived());  // the dispatcher took it
}

// fn 1, 2 and 6 on the receive thread while the user-interface thread fills the tree,
// saves and reads the list: every access goes through the list's lock.
TEST_F(ContactDispatchTest, TheReceiveAndUserInterfaceThreadsShareTheList) {
  ASSERT_TRUE(m_view.GetMessageDatabasePath());
  std::atomic<bool> done{false};
  std::thread receive([&] {
    for (int i = 0; i < 60; ++i) {
      std::string friends;
      for (int f = 0; f < 20; ++f) {
        if ((f + i) % 3 == 0) continue;  // a changing third of the friends is missing
        friends += std::string(friends.empty() ? "" : ",") + R"({"friendid":")" + std::to_string(100 + f) +
                   R"(","groupid":")" + std::to_string(f % 2) + R"(","online":")" + (i % 2 ? "true" : "false") +
                   R"(","mt":")" + std::to_string(i) + "\"}";
      }
      m_dispatcher.DispatchServerMessage(R"([{"fn":1,"id":"1","chatgroups":[{"groupid":"0","groupname":"5pyL5Y+L"},
        {"groupid":"1","groupname":"5ZCM5LqL"}],"chatfriends":[)" + friends + "]}]");
      m_dispatcher.DispatchServerMessage(R"([{"fn":2,"chatfriends":[{"friendid":"101","nickname":"5bCP5piO"}]},
                                             {"fn":6,"friendid":"104","online":"true"}])");
    }
    done = true;
  });
  int rounds = 0;
  while (!done || rounds == 0) {
    m_view.FillContactTree();
    m_view.SaveContactList();
    m_view.WithList([](const ::ContactList* list) {
      for (const ContactGroup& group : list ? list->groups : std::vector<ContactGroup>()) {
        EXPECT_LE(group.members.size(), 20u);
      }
    });
    ++rounds;
  }
  receive.join();
  // The last list (i = 59) holds the friends 100 + f with f % 3 != 1, in group f % 2; the
  // order within a group depends on the moves, so the ids are compared sorted.
  m_view.FillContactTree();
  const std::vector<std::vector<std::string>> ids = m_view.WithList([](const ::ContactList* list) {
    std::vector<std::vector<std::string>> out;
    for (const ContactGroup& group : list->groups) {
      out.emplace_back();
      for (const ContactMember& member : group.members) out.back().push_back(member.friendid.Str());
      std::sort(out.back().begin(), out.back().end());
    }
    return out;
  });
  EXPECT_EQ(ids, (std::vector<std::vector<std::string>>{{"100", "102", "106", "108", "112", "114", "118"},
                                                        {"103", "105", "109", "111", "115", "117"}}));
  EXPECT_EQ(m_tree.Count(), 2u + 13u);
}

}  // namespace
