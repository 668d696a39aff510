// The chat window behind the messaging client's window hosts: the host's calls reach the
// window, and what the window does by itself (closing, changing its history mode) reaches
// the window's record in the registry.
#include "transfer_program/chat/ui/chat_window_bridge.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/message_bus.h"
#include "platform/ui/rich_text.h"
#include "tests/fakes/fake_messaging_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/chat/ui/chat_history_dock.h"
#include "transfer_program/chat/ui/msg_record_wnd.h"
#include "transfer_program/messaging/chat_window_host.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/message_numbers.h"
#include "transfer_program/messaging/messaging_session.h"

namespace {

using testing_support::FakeMessagingServer;
using testing_support::PumpUntil;

// Walks every top-level widget and keeps each one that is a ChatWindow. A window handed to
// deleteLater is still listed until the DeferredDelete events run, which is why the close tests
// flush those events before expecting an empty list.
std::vector<ChatWindow*> ChatWindows() {
  std::vector<ChatWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<ChatWindow*>(widget)) windows.push_back(window);
  return windows;
}

// A prompt whose message box runs `during` while it is up, as the real box's own event
// loop runs whatever is posted meanwhile.
class NestedPrompt final : public platform::ui::IPrompt {
 public:
  // Every call, not just MessageBox, goes on to m_rest, which must outlive this object; the
  // fixture declares m_prompt before m_nestedPrompt, so it does.
  explicit NestedPrompt(platform::ui::IPrompt& rest) : m_rest(rest) {}
  // A one-shot hook run inside the next MessageBox call, before the wrapped prompt answers; empty
  // means none.
  std::function<void()> during;
  int MessageBox(QWidget* parent, const std::u16string& text, const std::u16string& caption, UINT type) override {
    // std::exchange empties the hook before calling it, so a box shown from inside the hook, or
    // any later box, does not run it again; the call still reaches m_rest, so m_prompt.calls
    // records it.
    if (during) std::exchange(during, nullptr)();
    return m_rest.MessageBox(parent, text, caption, type);
  }
  std::optional<std::u16string> OpenFile(QWidget* parent, const std::u16string& title,
                                         const std::u16string& filter) override {
    return m_rest.OpenFile(parent, title, filter);
  }
  std::optional<std::u16string> SaveFile(QWidget* parent, const std::u16string& title, const std::u16string& filter,
                                         const std::u16string& initialPath) override {
    return m_rest.SaveFile(parent, title, filter, initialPath);
  }
  std::optional<std::u16string> PickFolder(QWidget* parent, const std::u16string& title,
                                           const std::u16string& initialFolder) override {
    return m_rest.PickFolder(parent, title, initialFolder);
  }
  std::optional<std::vector<std::u16string>> OpenFiles(QWidget* parent, const std::u16string& title,
                                                       const std::u16string& filter) override {
    return m_rest.OpenFiles(parent, title, filter);
  }
  void RememberFolder(const std::u16string& folder) override { m_rest.RememberFolder(folder); }

 private:
  platform::ui::IPrompt& m_rest;
};

// An open request for friend 42 in group 7, with igroup -1 as a friend window; with isRead false
// the first test expects one request frame, and with true the second test expects none.
MessageWndOpen Friend42(bool isRead) {
  return MessageWndOpen{.friendName = "\u5c0f\u660e",  // 小明
                        .friendId = "42",
                        .groupId = "7",
                        .groupName = "5pyL5Y+L",
                        .isGrpWnd = false,
                        .isRead = isRead,
                        .igroup = -1};
}

// Members are built in declaration order: the fake server first, then the endpoint that points
// clients at its port, then the connection and the services that the factory lambda hands to each
// window by reference, so all of them must outlive every window.
class ChatWindowBridgeTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE in SetUp ends the test before its body runs when the connection to the fake server
  // fails.
  void SetUp() override {
    m_session.SetOwnUserId("12");
    m_session.SetOwnNickname(u"\u674e\u96f7");
    messaging_test::ConnectTo(m_connection);
    ASSERT_TRUE(m_connection.Connected());
  }
  // The hosts and their windows go first, while the connection is still open; the connection is
  // closed after them.
  void TearDown() override {
    m_hosts.reset();
    m_connection.tcp_close();
  }

  // The body of each frame the fake server has received, in arrival order.
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const testing_support::FakeImFrame& frame : m_server.Frames()) bodies.push_back(frame.body);
    return bodies;
  }

  testing_support::TempRoot m_root;
  FakeMessagingServer m_server;
  messaging_test::ScopedMessagingEndpoint m_endpoint{m_server.Port()};
  CImServerConnection m_connection;
  MessagingSession m_session;
  CMessageDatabase m_database;
  testing_support::FakePrompt m_prompt;
  NestedPrompt m_nestedPrompt{m_prompt};
  testing_support::FakeClipboard m_clipboard;
  testing_support::FakeLaunch m_launch;
  platform::ui::MessageBus m_bus;
  ChatWindowRegistry m_registry;
  // Called once per window; the receive folder and the three callbacks are left empty, and the
  // prompt given out is the nested one so a test can act while a box is up.
  ChatWindowBridgeFactory m_factory{[this] {
    return ChatWindowServices{
        .connection = m_connection,
        .session = m_session,
        .database = m_database,
        .prompt = m_nestedPrompt,
        .clipboard = m_clipboard,
        .launch = m_launch,
        .computerDisplayName = u"PC",
        .receiveFolder = u"",
        .requestRoamingPage = {},
        .fileServerAccess = {},
        .transferPauses = {},
    };
  }};
  // Built last among the members, so its default member initialiser can use the bus, registry and
  // factory above; the context carries the own nickname and a database path under the temporary
  // root.
  std::unique_ptr<ChatWindowHosts> m_hosts = std::make_unique<ChatWindowHosts>(
      m_bus, m_registry, m_factory, ChatWindowContext{u"\u674e\u96f7", m_root / "data.db"});
};

// A friend's first window asks the server for its newest messages.
TEST_F(ChatWindowBridgeTest, AFirstWindowAsksForTheFirstRoamingPage) {
  ASSERT_TRUE(m_hosts->OpenChatWindow(Friend42(false), {}));
  // Blocks until the server holds one frame; the exact body, trailing newline included, is
  // compared next.
  ASSERT_TRUE(m_server.WaitForFrames(1));
  EXPECT_EQ(Bodies(),
            std::vector<std::string>{
                "[{\"fn\":14,\"friendid\":\"42\",\"pagesize\":\"5\",\"params\":[],\"smt\":\"5000000000000\"}]\n"});
  ASSERT_EQ(ChatWindows().size(), 1u);
  EXPECT_EQ(ChatWindows().front()->windowTitle(), QStringLiteral("\u5c0f\u660e"));
  EXPECT_TRUE(ChatWindows().front()->isVisible());
}

TEST_F(ChatWindowBridgeTest, TheHostsMessagesReachTheWindowAndItsModeReachesTheRecord) {
  ASSERT_TRUE(m_hosts->OpenChatWindow(Friend42(true), {}));
  // The numeric friend id 42 finds the record of the request whose friendId is the string "42".
  const auto record = m_registry.FindFriendWindow(42);
  ASSERT_TRUE(record);
  // A window opened with isRead true starts outside roaming mode.
  EXPECT_FALSE(record->roaming);
  ChatWindow* window = ChatWindows().front();

  MessageWndIncoming incoming;
  incoming.id = "17";
  incoming.smt = "1765540000000";
  incoming.content = R"([{"type":"1","value":"5L2g5aW9"}])";  // 你好
  // Posting goes through the window's inbox and is handled by the event loop, hence PumpUntil
  // rather than an immediate check.
  ASSERT_TRUE(record->window->Post(ChatIncomingMessage{incoming}.Pack()));
  EXPECT_TRUE(
      PumpUntil([&] { return window->DisplayControl()->toPlainText().contains(QStringLiteral("\u4f60\u597d")); }));
  // The host's Enter rule leaves the window's send key to the window.
  window->InputControl()->setPlainText(QStringLiteral("x"));
  window->InputControl()->setFocus();
  record->window->Post(ChatKeyDownMessage{VK_RETURN, true}.Pack());
  incoming.id = "18";
  incoming.content = R"([{"type":"1","value":"MjAyNg=="}])";  // 2026, handled after the key
  // Posted after the key, so once this text shows, the key has been handled; the input still
  // holding "x" and no frame sent show that the key did not send.
  record->window->Post(ChatIncomingMessage{incoming}.Pack());
  ASSERT_TRUE(PumpUntil([&] { return window->DisplayControl()->toPlainText().contains(QStringLiteral("2026")); }));
  EXPECT_EQ(window->InputControl()->toPlainText(), QStringLiteral("x"));
  EXPECT_TRUE(Bodies().empty());

  // The records menu's roaming mode: the record follows, and the server's answer "no page"
  // reaches the pane through the inbox.
  const std::unique_ptr<QMenu> menu = window->RecordsMenu();
  for (QAction* action : menu->actions())
    if (action->data().toInt() == ChatHistoryDock::kCmdShowRoaming) action->trigger();
  // The record's roaming flag is updated asynchronously, so it is polled.
  ASSERT_TRUE(PumpUntil([&] { return m_registry.FindFriendWindow(42)->roaming; }));
  ASSERT_TRUE(window->History().Pane().isVisible());
  ASSERT_TRUE(window->History().Pane().NextEnabled());
  // Before this answer Next is enabled; the empty-page answer is expected to disable it.
  record->window->Post(ChatRoamingStoredMessage{ROAMING_PAGE_EMPTY}.Pack());
  EXPECT_TRUE(PumpUntil([&] { return !window->History().Pane().NextEnabled(); }));
}

TEST_F(ChatWindowBridgeTest, AWindowTheUserClosesLeavesTheRegistry) {
  ASSERT_TRUE(m_hosts->OpenChatWindow(Friend42(true), {}));
  ASSERT_EQ(ChatWindows().size(), 1u);
  ChatWindow* first = ChatWindows().front();
  // Two windows of one friend coexist, each with its own record, so the registry counts 2.
  ASSERT_TRUE(m_hosts->OpenChatWindow(Friend42(true), {}));  // a second window of the same friend
  ASSERT_EQ(m_registry.Size(), 2u);
  // The snapshot's front is taken to be the first window's record; the check after the close
  // proves the other record survived.
  const uint64_t firstKey = m_registry.Snapshot().front().key;
  first->close();
  ASSERT_TRUE(PumpUntil([&] { return m_registry.Size() == 1u && m_hosts->Count() == 1u; }));
  EXPECT_NE(m_registry.Snapshot().front().key, firstKey);  // its own record went, not the other's
  EXPECT_EQ(ChatWindows().size(), 1u);
}

TEST_F(ChatWindowBridgeTest, APostedCloseDestroysTheWindow) {
  ASSERT_TRUE(m_hosts->OpenChatWindow(Friend42(true), {}));
  // WM_CLOSE posted through the record's handle goes through the same inbox as the host's other
  // messages.
  m_registry.FindFriendWindow(42)->window->Post(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([&] { return m_registry.Size() == 0u && m_hosts->Count() == 0u; }));
  EXPECT_TRUE(ChatWindows().empty());
}

// The window's inbox is served while one of the window's own boxes is up (a logout that
// closes every window, say): the window goes once the box has returned, not under it.
TEST_F(ChatWindowBridgeTest, AWindowClosedWhileItsOwnBoxIsUpGoesAfterTheBox) {
  ASSERT_TRUE(m_hosts->OpenChatWindow(Friend42(true), {}));
  ASSERT_EQ(ChatWindows().size(), 1u);
  ChatWindow* window = ChatWindows().front();
  // Gives the input text, which the maximum-text handler empties once its box returns.
  window->InputControl()->setPlainText(QStringLiteral("x"));
  // Runs while the box is up: the close is served and both the registry and the hosts empty under
  // the box, yet the window object must stay alive until the handler returns.
  m_nestedPrompt.during = [&] {
    m_registry.FindFriendWindow(42)->window->Post(WM_CLOSE);
    EXPECT_TRUE(PumpUntil([&] { return m_registry.Size() == 0u && m_hosts->Count() == 0u; }));
  };
  emit window->InputControl()->maxTextReached();  // the box, then the input box emptied
  EXPECT_EQ(m_prompt.calls.size(), 1u);
  // The window still exists but is hidden; its deletion waits as a posted DeferredDelete event.
  EXPECT_FALSE(ChatWindows().front()->isVisible());
  // The deletion the handler left behind, as the event loop runs it once the handler returns.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(ChatWindows().empty());
}

// The same while one of its menus is open.
TEST_F(ChatWindowBridgeTest, AWindowClosedWhileItsMenuIsOpenGoesAfterTheMenu) {
  ASSERT_TRUE(m_hosts->OpenChatWindow(Friend42(true), {}));
  ASSERT_EQ(ChatWindows().size(), 1u);
  ChatWindow* window = ChatWindows().front();
  bool served = false;
  // A zero timer fires inside the menu's own event loop, which the click below enters; it waits
  // for the popup, serves the close, then closes the menu so that click() can return.
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    m_registry.FindFriendWindow(42)->window->Post(WM_CLOSE);
    served = PumpUntil([&] { return m_registry.Size() == 0u && m_hosts->Count() == 0u; });
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
  });
  window->Button(ChatWindow::kSendKey)->click();  // the send-key menu, until it is closed
  // Set inside the timer, so it is only meaningful once click() has returned from the menu.
  EXPECT_TRUE(served);
  ASSERT_EQ(ChatWindows().size(), 1u);
  EXPECT_FALSE(ChatWindows().front()->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(ChatWindows().empty());
}

// A group send: the window takes the recipients and sends to each.
TEST_F(ChatWindowBridgeTest, AGroupSendWindowSendsToEveryRecipient) {
  // Two recipients, friends 42 and 44; the window is expected to send one frame to each, in this
  // order.
  std::vector<tagGROUPUSERSLIST> recipients(2);
  recipients[0].nickname.Set("\u5c0f\u660e");
  recipients[0].groupName.Set("\u670b\u53cb");
  recipients[0].friendId = 42;
  recipients[1].nickname.Set("\u738b\u82b3");
  recipients[1].groupName.Set("\u540c\u4e8b");
  recipients[1].friendId = 44;
  MessageWndOpen request;
  request.isGrpWnd = true;
  request.isRead = true;
  request.igroup = 0;
  ASSERT_TRUE(m_hosts->OpenChatWindow(request, recipients));
  // The group record is found by friend id -1 and group index 0, matching the request's igroup.
  const auto record = m_registry.FindConversation(-1, 0);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->isGroup);
  ChatWindow* window = ChatWindows().front();
  EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("\u5c0f\u660e")));
  window->InputControl()->setPlainText(QStringLiteral("\u5f00\u4f1a"));
  window->Button(ChatWindow::kSend)->click();
  // The body of frame 0 names receiver 42 and the body of frame 1 names receiver 44.
  ASSERT_TRUE(m_server.WaitForFrames(2));
  const std::vector<std::string> bodies = Bodies();
  EXPECT_NE(bodies[0].find("\"receiver\":\"42\""), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[1].find("\"receiver\":\"44\""), std::string::npos) << bodies[1];
}

}  // namespace
