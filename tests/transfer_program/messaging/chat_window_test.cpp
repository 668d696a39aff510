// The chat windows' registry and hosts, the contact tree's clicks, the Enter rule and the
// recipients of a group send.
#include <gtest/gtest.h>

#include "tests/transfer_program/messaging/chat_test_support.h"
#include "transfer_program/messaging/message_numbers.h"

namespace {

using chat_test::ChatTest;
using chat_test::FakeOpener;
using chat_test::GroupSendDialog;

class ChatWindowTest : public ChatTest {};

// Group 0 holds friend 42 at member index 0 and friend 41 at index 1, so this marks 41 as unread
// before its first window opens.
TEST_F(ChatWindowTest, TheFirstWindowOfAFriendOpensUnreadAndLaterOnesRead) {
  m_view.WithList([](::ContactList* list) { list->groups[0].members[1].unread = 1; });
  auto& first = OpenFriend("41");
  // The window gets its conversation before Create. The leading field is 0 here, while 41 still
  // had unread messages, and 1 on the reopen below, once opening has cleared the flag.
  EXPECT_EQ(first.log, (std::vector<std::string>{"SetConversation 0 张三|41|朋友|7|a.b|db", "Create"}));
  // Only the first of the two flags changes: the open clears the unread flag and the item goes
  // back to the plain friend image.
  EXPECT_EQ(Flags("41"), "0,1");
  EXPECT_EQ(Image(Item("41")), CChatPart::kFriendImage);
  ASSERT_EQ(m_windows.Size(), 1u);
  // A friend window's record carries the numeric friend id with igroup -1 and isGroup false;
  // group-send records use friend id -1 and a group index instead.
  EXPECT_EQ(m_windows.Snapshot()[0].friendId, 41);
  EXPECT_EQ(m_windows.Snapshot()[0].igroup, -1);
  EXPECT_FALSE(m_windows.Snapshot()[0].isGroup);

  // Closing goes through the window's inbox. Only Pump delivers the posted messages, and the host
  // then drops the record, so the size is checked after it.
  first.inbox->Post(WM_CLOSE);
  m_opener.Pump();
  EXPECT_EQ(m_windows.Size(), 0u);
  auto& second = OpenFriend("41");
  EXPECT_EQ(second.log.front(), "SetConversation 1 张三|41|朋友|7|a.b|db");
}

TEST_F(ChatWindowTest, ADoubleClickOnAnOpenFriendShowsItAndLoadsItsUnreadMessages) {
  auto& window = OpenFriend("42");
  window.log.clear();
  m_view.WithList([](::ContactList* list) { list->groups[0].members[0].unread = 1; });
  m_tree.SetItemImage(Item("42"), CChatPart::kUnreadImage);

  // A false result means the chat part handled the click itself; true hands it to the tree. The
  // window already exists, so it is shown instead of a second one being opened.
  EXPECT_FALSE(m_part.OnLButtonDblClk(Item("42")));
  EXPECT_EQ(m_opener.opened.size(), 1u);  // no second window
  // Two messages are queued in this order and, once pumped, arrive as Show and then LoadUnread.
  EXPECT_EQ(window.inbox->Pending(), "0x502/0 0x501/0");
  EXPECT_EQ(Flags("42"), "0,1");
  EXPECT_EQ(Image(Item("42")), CChatPart::kFriendImage);
  m_opener.Pump();
  EXPECT_EQ(window.log, (std::vector<std::string>{"Show", "LoadUnread"}));

  // Read already: only shown.
  EXPECT_FALSE(m_part.OnLButtonDblClk(Item("42", 1)));
  // This is another item of the same friend. Its flag was cleared by the first double click, so
  // only the show message is queued.
  EXPECT_EQ(window.inbox->Pending(), "0x502/0");
}

TEST_F(ChatWindowTest, DoubleClicksOnGroupsRootsAndNothing) {
  const HTREEITEM root = m_tree.InsertItem(u"发现设备 [ 0 ]", 0, 0, TreePlace::Last);
  // Only the first device root is registered; the second is passed as 0.
  m_part.SetDeviceRoots(root, 0);
  // A null item and a device root are both consumed with false and open no window.
  EXPECT_FALSE(m_part.OnLButtonDblClk(0));
  EXPECT_FALSE(m_part.OnLButtonDblClk(root));
  EXPECT_TRUE(m_part.OnLButtonDblClk(GroupItem(0)));  // the tree's own handling
  EXPECT_TRUE(m_opener.opened.empty());

  const HTREEITEM group = GroupItem(1);
  TreeControl::Item item;
  ASSERT_TRUE(m_tree.GetItem(group, &item));
  const bool expanded = item.expanded;
  ChatPart& view = m_part;  // as the main view calls it
  // Through the main view's interface the click toggles the group's expansion whatever its state
  // was, and opens nothing.
  view.OnContactClick(group, true);
  ASSERT_TRUE(m_tree.GetItem(group, &item));
  EXPECT_EQ(item.expanded, !expanded);
  EXPECT_TRUE(m_opener.opened.empty());

  m_view.ClearContacts();
  // Once the contacts are cleared the item no longer matches any group, so the part consumes the
  // click instead of passing it to the tree.
  EXPECT_FALSE(m_part.OnLButtonDblClk(group));
}

// When the opener refuses, the unread flag stays at 1 and no record is added, so a later double
// click can still load the messages.
TEST_F(ChatWindowTest, AWindowThatCannotBeOpenedLeavesTheUnreadFlag) {
  m_view.WithList([](::ContactList* list) { list->groups[0].members[1].unread = 1; });
  m_opener.refuse = true;
  EXPECT_FALSE(m_part.OnLButtonDblClk(Item("41")));
  EXPECT_EQ(Flags("41"), "1,1");
  EXPECT_EQ(m_windows.Size(), 0u);
}

TEST_F(ChatWindowTest, ClicksExpandAndCollapseBranchesWithTheirPictures) {
  const HTREEITEM group = GroupItem(0);
  m_view.WithList([](::ContactList* list) { list->groups[0].expanded = 1; });
  // The model says the group is expanded, so this click collapses it and shows the closed picture;
  // the following click reopens it with the open picture.
  m_part.OnLButtonDown(group);
  TreeControl::Item item;
  ASSERT_TRUE(m_tree.GetItem(group, &item));
  EXPECT_FALSE(item.expanded);
  EXPECT_EQ(item.image, CChatPart::kClosedImage);
  m_part.OnContactClick(group, false);
  ASSERT_TRUE(m_tree.GetItem(group, &item));
  EXPECT_TRUE(item.expanded);
  EXPECT_EQ(item.image, CChatPart::kOpenImage);

  // The device roots share one flag: the first click on the other root collapses it.
  const HTREEITEM discovered = m_tree.InsertItem(u"发现设备", 0, 0, TreePlace::Last);
  const HTREEITEM associated = m_tree.InsertItem(u"关联设备", 0, 0, TreePlace::Last);
  const HTREEITEM phone = m_tree.InsertItem(u"手机", 2, associated, TreePlace::Last);
  m_tree.InsertItem(u"电脑", 4, discovered, TreePlace::Last);
  m_tree.InsertItem(u"文件", 5, phone, TreePlace::Last);
  // Both roots are registered here; until now each branch expanded or collapsed on its own.
  m_part.SetDeviceRoots(discovered, associated);
  // A click on the associated root expands the whole branch, including the phone node below it.
  m_part.OnLButtonDown(associated);
  ASSERT_TRUE(m_tree.GetItem(phone, &item));
  EXPECT_TRUE(item.expanded);  // everything below
  m_part.OnLButtonDown(discovered);
  ASSERT_TRUE(m_tree.GetItem(discovered, &item));
  EXPECT_FALSE(item.expanded);
  EXPECT_EQ(item.image, CChatPart::kClosedImage);
  // The second click on the same root, with the shared flag now flipped, expands it again.
  m_part.OnLButtonDown(discovered);
  ASSERT_TRUE(m_tree.GetItem(discovered, &item));
  EXPECT_TRUE(item.expanded);
}

// Each group send gets its own window and record, numbered by igroup in opening order. Both
// records carry friend id -1.
TEST_F(ChatWindowTest, TwoGroupSendWindowsAndClosingOneRemovesOnlyItsOwnRecord) {
  GroupSendDialog dialog;
  m_part.OnGroupSend(dialog);
  m_part.OnGroupSend(dialog);
  ASSERT_EQ(m_opener.opened.size(), 2u);
  const auto records = m_windows.Snapshot();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].friendId, -1);
  EXPECT_EQ(records[1].friendId, -1);
  EXPECT_EQ(records[0].igroup, 0);
  EXPECT_EQ(records[1].igroup, 1);
  EXPECT_TRUE(records[0].isGroup);
  // A group-send window has an empty peer in its conversation string and is given its group index
  // before Create.
  EXPECT_EQ(m_opener.opened[0]->log,
            (std::vector<std::string>{"SetConversation 1 群发: ||||a.b|db", "SetGroupSend 0 0", "Create"}));

  m_opener.opened[1]->inbox->Post(WM_CLOSE);
  m_opener.Pump();
  ASSERT_EQ(m_windows.Size(), 1u);
  EXPECT_EQ(m_windows.Snapshot()[0].igroup, 0);  // the other window's record stays
  // The remaining record is matched by its key, not only by its igroup, so closing window 1 cannot
  // have removed record 0 and renumbered the other.
  EXPECT_EQ(m_windows.Snapshot()[0].key, records[0].key);
}

TEST_F(ChatWindowTest, TheRecipientsOfAGroupSend) {
  struct Case {
    const char* name;
    bool list;
    std::vector<size_t> tick;
    bool confirm;
    std::vector<std::string> chosen;  // "group|nickname|id"
    bool opens;
  };
  // The cases share one fixture and run in order. The cancelled case still reads the previous
  // case's recipients because nothing new was collected. The case without a list clears the
  // contacts, so it has to come last.
  const std::vector<Case> cases{
      {"nothing ticked", true, {}, true, {}, true},
      {"a friend in two groups", true, {0, 3}, true, {"朋友|小明|42", "同事|小明|42"}, true},
      {"cancelled", true, {1}, false, {"朋友|小明|42", "同事|小明|42"}, false},
      {"no contact list", false, {}, true, {}, true},
  };
  // Only windows that actually open take a group index, so the cancelled case leaves no gap: the
  // three opened windows get 0, 1 and 2.
  int32_t expectedGroup = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.list) m_view.ClearContacts();
    GroupSendDialog dialog;
    dialog.tick = c.tick;
    dialog.confirm = c.confirm;
    const size_t before = m_opener.opened.size();
    m_part.OnGroupSend(dialog);
    std::vector<std::string> chosen;
    for (const tagGROUPUSERSLIST& user : m_part.GroupRecipients())
      chosen.push_back(user.groupName.Str() + "|" + user.nickname.Str() + "|" + std::to_string(user.friendId));
    EXPECT_EQ(chosen, c.chosen);
    ASSERT_EQ(m_opener.opened.size(), before + (c.opens ? 1 : 0));
    if (!c.opens) continue;
    EXPECT_EQ(m_windows.Snapshot().back().igroup, expectedGroup++);
    // The opened window holds exactly the collected recipients; with nothing ticked it holds none.
    EXPECT_EQ(m_opener.opened.back()->window->recipients.size(), c.chosen.size());
    if (c.list) {
      // The dialog is offered one row per membership. Friend 42 appears in both groups, so ticking
      // rows 0 and 3 yields it twice, once per group.
      ASSERT_EQ(dialog.offered.size(), 4u);
      EXPECT_EQ(dialog.offered[3].friendId, u"42");
      EXPECT_EQ(dialog.offered[3].nickname, u"小明");
      EXPECT_EQ(dialog.offered[3].groupName, u"同事");
    } else {
      EXPECT_TRUE(dialog.offered.empty());
    }
  }
}

TEST(RecipientList, NamesAreCutAtACharacterAndIdsReadAsNumbers) {
  ContactList list;
  list.groups.emplace_back();
  list.groups[0].groupname.Set("组");
  list.groups[0].members.emplace_back();
  list.groups[0].members[0].friendid.Set("12ab");
  list.groups[0].members[0].SetNickname(std::string(254, 'x') + "中");  // cut to 254 bytes by the list
  RecipientList rows;
  rows.LoadContacts(&list);
  rows.SetChecked(0, true);
  // Checking a row index past the end is ignored rather than failing the collection.
  rows.SetChecked(7, true);  // no such row
  const auto users = rows.CollectCheckedUsers();
  ASSERT_EQ(users.size(), 1u);
  // The id text "12ab" is read as the number 12, from its leading digits.
  EXPECT_EQ(users[0].friendId, 12);
  // The 3-byte character after 254 bytes of x does not fit, so it is dropped whole rather than
  // split.
  EXPECT_EQ(users[0].nickname.Str(), std::string(254, 'x'));
  EXPECT_EQ(users[0].groupName.Str(), "组");
}

TEST_F(ChatWindowTest, TheHostTurnsTheInboxIntoCallsOnTheWindow) {
  auto& window = OpenFriend("42");
  window.log.clear();
  MessageWndRecent recent;
  recent.smt.Set("77");
  recent.sender.Set("42");
  recent.text = "文件.txt";
  recent.type = 2;
  // Pack turns the message struct into a thread message that carries its payload through the
  // inbox.
  window.inbox->Post(ChatRecentMessage{std::move(recent)}.Pack());
  window.inbox->Post(WM_CHAT_SHOW);
  window.inbox->Post(WM_CLEAR);
  // Roaming is set before the mode-change message, so the host copies it into the record when that
  // message is handled.
  window.window->roaming = true;
  window.inbox->Post(WM_CHAT_MODE_CHANGED);
  window.inbox->Post(WM_CHAT_ROAMING_STORED);  // the window's own: handed on
  window.inbox->Post(WM_CHAT_INCOMING);        // without its record: nothing
  window.inbox->Post(ChatFileJobsMessage{FileOfferList(1)}.Pack());
  m_opener.Pump();
  // The log follows the posting order. Messages the host does not translate, including the file
  // offers with their count, reach the window's own handler as "Own".
  EXPECT_EQ(window.log, (std::vector<std::string>{"RecentShown", "Text 77 文件.txt 42 42 2", "Show", "ClearInput",
                                                  "Own 0x41F/0", "Own 0x508/2 files 1"}));
  EXPECT_TRUE(m_windows.Snapshot()[0].roaming);

  // The show message posted after the close is never delivered: the host destroys the window
  // first, so Destroy is the last entry.
  window.inbox->Post(WM_CLOSE);
  window.inbox->Post(WM_CHAT_SHOW);
  m_opener.Pump();
  EXPECT_EQ(window.log.back(), "Destroy");
  EXPECT_FALSE(window.inbox->Post(WM_CHAT_SHOW));  // gone: refused, the payload freed
  EXPECT_EQ(m_windows.Size(), 0u);
}

TEST_F(ChatWindowTest, AWindowThatIsNotCreatedHasNoRecord) {
  ChatWindowRegistry registry;
  std::vector<std::string> log;
  auto window = std::make_unique<chat_test::FakeChatWindow>(&log);
  window->createFails = true;
  CChatWindowHost host(registry, std::move(window), std::make_shared<chat_test::FakeInbox>());
  MessageWndOpen request;
  request.friendId = "42";
  // When Create fails, Open returns false, leaves no record, and the host afterwards refuses even
  // a close message.
  EXPECT_FALSE(host.Open(request, {}, {}));
  EXPECT_EQ(registry.Size(), 0u);
  platform::ThreadMessage close;
  close.message = WM_CLOSE;
  EXPECT_FALSE(host.OnMessage(close));
}

// What the window asks the server at its start may be answered before Create returns: the
// record is already there, and the window is handed its own inbox.
TEST_F(ChatWindowTest, TheRecordExistsWhileTheWindowIsCreated) {
  ChatWindowRegistry registry;
  std::vector<std::string> log;
  auto window = std::make_unique<chat_test::FakeChatWindow>(&log);
  chat_test::FakeChatWindow* fake = window.get();
  window->roaming = true;
  auto inbox = std::make_shared<chat_test::FakeInbox>();
  bool found = false;
  // The check runs inside Create, so it sees whether the record already exists before Open
  // returns.
  window->onCreate = [&] { found = registry.FindFriendWindow(42).has_value(); };
  CChatWindowHost host(registry, std::move(window), inbox);
  MessageWndOpen request;
  request.friendId = "42";
  ASSERT_TRUE(host.Open(request, {}, {}));
  EXPECT_TRUE(found);
  EXPECT_EQ(fake->attached, inbox);
  EXPECT_TRUE(registry.FindFriendWindow(42)->roaming);  // read once the window exists
  // A window that fails to be created leaves no record behind.
  ChatWindowRegistry other;
  auto failing = std::make_unique<chat_test::FakeChatWindow>(&log);
  failing->createFails = true;
  // On the failing window the record is also present during Create; the asserts below show it is
  // removed once Create fails.
  failing->onCreate = [&] { found = other.FindFriendWindow(42).has_value(); };
  CChatWindowHost failed(other, std::move(failing), std::make_shared<chat_test::FakeInbox>());
  found = false;
  EXPECT_FALSE(failed.Open(request, {}, {}));
  EXPECT_TRUE(found);
  EXPECT_EQ(other.Size(), 0u);
}

TEST_F(ChatWindowTest, LogoutClosesTheFriendsWindowsButNotTheGroupSends) {
  auto& a = OpenFriend("42");
  auto& b = OpenFriend("43");
  GroupSendDialog dialog;
  m_part.OnGroupSend(dialog);
  auto& group = *m_opener.opened.back();
  // The call goes through the ChatPart interface, as the logout path uses it.
  static_cast<ChatPart&>(m_part).CloseChatWindows();
  EXPECT_EQ(a.inbox->Pending(), "0x10/0 0x10/0");  // 42 is listed twice
  EXPECT_EQ(b.inbox->Pending(), "0x10/0");
  // Only friend windows are sent a close. The group-send window receives nothing and keeps its
  // record after pumping.
  EXPECT_EQ(group.inbox->Pending(), "");
  m_opener.Pump();
  EXPECT_EQ(m_windows.Size(), 1u);
}

TEST(EnterRule, Table) {
  struct Case {
    const char* name;
    EnterKeyState state;
    bool sends;
  };
  // The arguments are, in order: key, Ctrl held, input box present, input has focus, a send is in
  // progress, and Enter sends.
  auto s = [](UINT key, bool ctrl, bool input, bool focus, bool sending, bool enterSends) {
    EnterKeyState st;
    st.key = key;
    st.ctrlDown = ctrl;
    st.hasInputBox = input;
    st.inputHasFocus = focus;
    st.sending = sending;
    st.enterSends = enterSends;
    return st;
  };
  // Key 13 is Return. When Enter sends, Return sends with or without Ctrl; otherwise only
  // Ctrl+Return does. In both modes the input must have focus and no send may be running, and
  // without an input box nothing sends.
  const std::vector<Case> cases{
      {"Enter sends: Return", s(13, false, true, true, false, true), true},
      {"Enter sends: Ctrl+Return", s(13, true, true, true, false, true), true},
      {"Enter sends: focus elsewhere", s(13, false, true, false, false, true), false},
      {"Enter sends: while sending", s(13, false, true, true, true, true), false},
      {"Enter sends: another key", s(65, false, true, true, false, true), false},
      {"Ctrl+Enter: Return alone", s(13, false, true, true, false, false), false},
      {"Ctrl+Enter: Ctrl+Return", s(13, true, true, true, false, false), true},
      {"Ctrl+Enter: Ctrl+Return, focus elsewhere", s(13, true, true, false, false, false), false},
      {"no input box", s(13, true, false, true, false, true), false},
  };
  for (const Case& c : cases) EXPECT_EQ(EnterKeySends(c.state), c.sends) << c.name;
}

// The first Return sends. While sending is set, the second is ignored. With Ctrl+Enter mode, a
// plain Return is ignored and Ctrl+Return sends, which gives two OnSend calls in all.
TEST_F(ChatWindowTest, ASecondReturnBeforeTheInputIsClearedDoesNotSendAgain) {
  auto& window = OpenFriend("42");
  window.log.clear();
  window.inbox->Post(ChatKeyDownMessage{VK_RETURN, false}.Pack());
  m_opener.Pump();
  window.window->sending = true;  // OnSend set it
  window.inbox->Post(ChatKeyDownMessage{VK_RETURN, false}.Pack());
  m_opener.Pump();
  window.window->enterSends = false;
  window.window->sending = false;
  window.inbox->Post(ChatKeyDownMessage{VK_RETURN, false}.Pack());
  window.inbox->Post(ChatKeyDownMessage{VK_RETURN, true}.Pack());
  m_opener.Pump();
  EXPECT_EQ(window.log, (std::vector<std::string>{"OnSend", "OnSend"}));
}

}  // namespace

namespace {

// Only friend 41 is unread. Each blink call flips its image between the unread and the friend
// picture and returns true while some friend is still unread.
TEST_F(ChatWindowTest, TheBlinkSwitchesOnlyUnreadFriendsAndEndsWithTheLastOne) {
  m_view.WithList([](::ContactList* list) { list->groups[0].members[1].unread = 1; });
  std::vector<int32_t> images;
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_TRUE(m_part.BlinkUnreadMembers());
    images.push_back(Image(Item("41")));
  }
  EXPECT_EQ(images, (std::vector<int32_t>{CChatPart::kUnreadImage, CChatPart::kFriendImage, CChatPart::kUnreadImage}));
  EXPECT_EQ(Image(Item("42")), CChatPart::kFriendImage);
  EXPECT_FALSE(m_part.OnLButtonDblClk(Item("41")));  // read: image 7, nothing left to blink
  EXPECT_EQ(Image(Item("41")), CChatPart::kFriendImage);
  // With no unread friend left, the blink reports false.
  EXPECT_FALSE(m_part.BlinkUnreadMembers());
}

}  // namespace
