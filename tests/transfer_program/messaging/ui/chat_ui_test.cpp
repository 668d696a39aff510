// The chat pieces on screen: the contact tree blinking its unread friends, the recipient
// dialog, and chat windows reached through their inboxes on the message bus.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/transfer_program/messaging/chat_test_support.h"
#include "transfer_program/messaging/message_numbers.h"
#include "transfer_program/messaging/ui/chat_window_hosts.h"
#include "transfer_program/messaging/ui/contact_blink.h"
#include "transfer_program/messaging/ui/im_user_list_dlg.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/ui/tree_widget_mirror.h"

namespace {

using chat_test::ChatTest;

// Eleven icons, indices 0 to 10. Index 7 is blue and index 10 is red; the rest are grey. The test
// treats 7 as a friend's normal image and 10 as the blink's marked image, and tells them apart by
// cacheKey.
std::vector<QIcon> Images() {
  std::vector<QIcon> images;
  for (int i = 0; i <= 10; ++i) {
    QPixmap pixmap(16, 16);
    pixmap.fill(i == 7 ? QColor(60, 140, 220) : i == 10 ? QColor(230, 60, 60) : QColor(150, 150, 150));
    images.emplace_back(pixmap);
  }
  return images;
}

class ChatUiTest : public ChatTest {
 protected:
  // Friends 41 and 43 (group 8) are unread.
  void MarkUnread() {
    // The flags are set on the model's list through WithList, and the blink alternates only the
    // members whose unread is set.
    m_view.WithList([](::ContactList* list) {
      list->groups[0].members[1].unread = 1;
      list->groups[1].members[0].unread = 1;
    });
  }
};

TEST_F(ChatUiTest, TheBlinkAlternatesTheUnreadFriendsAndStopsWhenNoneIsLeft) {
  platform::ui::MessageBus bus;
  QTreeWidget widget;
  widget.setHeaderHidden(true);
  widget.setIconSize(QSize(16, 16));
  widget.resize(300, 220);
  const std::vector<QIcon> images = Images();
  TreeWidgetMirror mirror(m_tree, widget, bus, images);
  std::vector<TrayBlink> tray;
  ContactBlink blink(bus, m_part, [&](TrayBlink state) { tray.push_back(state); }, 20);
  MarkUnread();

  // Started from the receive thread, as the fn 4 handler does.
  std::thread([&] { blink.Start(); }).join();
  QTreeWidgetItem* unread = nullptr;
  // The mirror fills the widget from bus events, so the item for 41 exists only once events have
  // been pumped. The pointer is kept for the checks that follow.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (unread = mirror.ItemOf(Item("41"))) != nullptr; }));
  const qint64 normal = images[7].cacheKey();
  const qint64 marked = images[10].cacheKey();
  std::vector<qint64> seen;
  // Records each change of the icon's key and stops after four distinct keys. The first key may be
  // whatever showed before the blink began, so the loop below starts at index 1: every later key
  // must be normal or marked and differ from the one before it.
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    const qint64 key = unread->icon(0).cacheKey();
    if (seen.empty() || seen.back() != key) seen.push_back(key);
    return seen.size() >= 4;
  }));
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i] == normal || seen[i] == marked);
    EXPECT_NE(seen[i], seen[i - 1]);
  }
  EXPECT_EQ(mirror.ItemOf(Item("42"))->icon(0).cacheKey(), normal);  // read friends stay still
  // The tray callback's first state is START, sent when Start runs.
  EXPECT_EQ(tray.front(), TRAY_BLINK_START);

  // A still picture with both friends marked.
  blink.OnTimer();
  // One tick flips the phase. If friend 41's phase reads 0 afterwards, a second tick moves it to
  // the other phase, which the next wait expects to show the marked icon.
  if (m_view.WithList([](::ContactList* list) { return list->groups[0].members[1].blinkPhase; }) == 0) blink.OnTimer();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return unread->icon(0).cacheKey() == marked; }));
  widget.show();
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&widget, "contact_tree_unread", &why)) << why;

  // Read: the next tick stops the timer and the tray.
  m_view.WithList([](::ContactList* list) {
    list->groups[0].members[1].unread = 0;
    list->groups[1].members[0].unread = 0;
  });
  // The timer keeps running until a tick finds no unread friend. Only then does IsActive turn
  // false and the tray get STOP.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !blink.IsActive(); }));
  EXPECT_EQ(tray.back(), TRAY_BLINK_STOP);
}

TEST_F(ChatUiTest, TheRecipientDialogOffersEveryMemberAndHandsOnTheTickedRows) {
  // Gives friend 43 a nickname whose text holds markup. The dialog must show it literally in row
  // 2.
  m_view.OnFriendDetails(Parse(R"({"fn":2,"chatfriends":[{"friendid":"43","nickname":"PGI+5a625Lq6PC9iPg=="}]})"));
  RecipientList rows;
  // Rows come from the contact list, one per member across all groups, which gives the four rows
  // asserted below.
  m_view.WithList([&](const ::ContactList* list) { rows.LoadContacts(list); });
  CImUserListDlg dialog(rows);
  QTableWidget& list = dialog.List();
  ASSERT_EQ(list.rowCount(), 4);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("联系人列表"));
  EXPECT_EQ(list.horizontalHeaderItem(0)->text(), QStringLiteral("账号"));
  EXPECT_EQ(list.horizontalHeaderItem(2)->text(), QStringLiteral("组"));
  EXPECT_EQ(list.item(2, 0)->text(), QStringLiteral("<b>家人</b>"));  // plain text
  EXPECT_EQ(list.item(3, 1)->text(), QStringLiteral("42"));
  EXPECT_EQ(list.item(3, 2)->text(), QStringLiteral("同事"));
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(list.item(row, 0)->checkState(), Qt::Unchecked);
    // Column 1 is striped: odd rows are light green and even rows are white.
    EXPECT_EQ(list.item(row, 1)->background().color(), row % 2 ? QColor(212, 242, 231) : QColor(Qt::white)) << row;
  }
  list.item(1, 0)->setCheckState(Qt::Checked);
  list.item(3, 0)->setCheckState(Qt::Checked);
  dialog.show();
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&dialog, "recipient_dialog", &why)) << why;

  dialog.OkButton().click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Checked rows come back in row order. Row 1 gives friend 41 (张三) and row 3 gives the 同事 member
  // shown as 42.
  const auto users = rows.CollectCheckedUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].nickname.Str(), "张三");
  EXPECT_EQ(users[0].friendId, 41);
  EXPECT_EQ(users[1].groupName.Str(), "同事");

  // An empty list still builds a dialog, and Cancel rejects it.
  RecipientList other;
  CImUserListDlg cancelled(other);
  cancelled.CancelButton().click();
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

// Every window this factory creates writes to the same log, so the test sees, in order, each call
// the hosts make on any window.
class Factory final : public IChatWindowFactory {
 public:
  std::vector<std::string> log;
  std::unique_ptr<IChatWindow> CreateChatWindow() override { return std::make_unique<chat_test::FakeChatWindow>(&log); }
};

TEST_F(ChatUiTest, WindowsAreReachedThroughTheBusInOrderUntilTheyClose) {
  platform::ui::MessageBus bus;
  Factory factory;
  ChatWindowHosts hosts(bus, m_windows, factory, ChatWindowContext{u"a.b", "data.db"});
  CChatPart part(m_tree, m_view, m_windows, hosts);
  // The double-click on 42 creates one window through the factory and returns false. The log is
  // then cleared, so only the message delivery is checked.
  EXPECT_FALSE(part.OnLButtonDblClk(Item("42")));
  ASSERT_EQ(m_windows.Size(), 1u);
  factory.log.clear();

  // The receive thread's messages arrive on the GUI thread, in order.
  std::thread([&] {
    // Posted from another thread, as the receive thread would post them. The hosts hand both to
    // 42's window on the GUI thread.
    m_arrivals.OnMessagesReceived(Parse(R"({"fn":4,"params":[{"sender":"42","smt":"1","id":"7","content":[]},
                                                          {"sender":"42","smt":"2","id":"8","content":[]}]})"));
  }).join();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return factory.log.size() >= 4; }));
  // Each delivery is followed by BringToFront, and the two deliveries keep the params order: id 7
  // before id 8.
  EXPECT_EQ(factory.log, (std::vector<std::string>{"Incoming 1 []\n 7", "BringToFront", "Incoming 2 []\n 8",
                                                   "BringToFront"}));

  // The record is copied first, because closing the window removes its entry from the registry.
  const auto record = *m_windows.FindFriendWindow(42);
  record.window->Post(WM_CLOSE);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return hosts.Count() == 0; }));
  EXPECT_EQ(m_windows.Size(), 0u);
  EXPECT_EQ(factory.log.back(), "Destroy");
  // Once the host is gone, posting to the closed window's inbox fails.
  EXPECT_FALSE(record.window->Post(ChatIncomingMessage{MessageWndIncoming{}}.Pack()));
}

}  // namespace
