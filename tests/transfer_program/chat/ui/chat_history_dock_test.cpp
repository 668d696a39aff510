// The chat window's history side on a fake messaging server: the history pane docked to the
// right of the display (button 1030 and the records menu), its roaming pages asked of the
// server, the shared-files list of button 1062, and a conversation end to end through the
// messaging client's receive thread.
#include "transfer_program/chat/ui/chat_history_dock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/rich_text.h"
#include "tests/fakes/fake_messaging_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/transfer_program/chat/support/history_test_support.h"
#include "transfer_program/chat/job_table.h"
#include "transfer_program/chat/ui/chat_transfers.h"
#include "transfer_program/chat/ui/chat_window.h"
#include "transfer_program/chat/ui/msg_record_wnd.h"
#include "transfer_program/chat/ui/share_file_wnd.h"
#include "transfer_program/messaging/chat_arrivals.h"
#include "transfer_program/messaging/contact_view.h"
#include "transfer_program/messaging/im_dispatcher.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_receive_thread.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"

namespace {

using testing_support::B64;
using testing_support::FakeMessagingServer;
using testing_support::PumpUntil;
using testing_support::TextContent;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The port of the fake for the life of the object; times in UTC.
class ScopedEndpoint {
 public:
  explicit ScopedEndpoint(unsigned short port) {
    setenv("VANTYX_IM_HOST", "127.0.0.1", 1);
    setenv("VANTYX_IM_PORT", std::to_string(port).c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~ScopedEndpoint() {
    unsetenv("VANTYX_IM_HOST");
    unsetenv("VANTYX_IM_PORT");
  }
};

// A friend window of 42 ("老王") on a fake server, the user being 7 ("小明").
class ChatHistoryDockTest : public testing::Test {
 protected:
  ChatHistoryDockTest() {
    m_session.SetOwnUserId("7");
    m_session.SetOwnNickname(Q("小明").toStdU16String());
    m_connection.SetClosePause(0);
    m_connection.tcp_connect();
  }
  ~ChatHistoryDockTest() override {
    m_connection.tcp_close();
    m_server.Stop();
  }

  std::string DbPath() const { return m_root / "data.db"; }
  std::unique_ptr<ChatWindow> Open(int32_t isRead = 1) {
    ChatConversation c{42, u"42", Q("老王").toStdU16String(), false, {}, DbPath(), isRead};
    const std::u16string receiveFolder = QString::fromStdString(m_root.Path()).toStdU16String();
    ChatWindowServices services{m_connection, m_session,     m_database, m_prompt, m_clipboard, m_launch,
                                u"电脑",      receiveFolder, {},         {},       {}};
    auto window = std::make_unique<ChatWindow>(std::move(services), std::move(c));
    window->Session().SetTimeSource([] { return int64_t(1700000100); });
    window->show();
    return window;
  }
  // A stored message of the conversation: "false" received, "true" the user's own.
  void Store(const std::string& smt, const std::string& text, const char* iswho, const std::string& id) {
    DbUnit unit(m_database, DbPath());
    ASSERT_TRUE(unit.IsOpen());
    bool exists = false;
    unit->TableExists("message_42", &exists);
    if (!exists) unit->CreateTable("message_42", ColumnList(kMessageColumnDefs, 8, "  "));
    unit->InsertOrReplace("message_42", {"42", "7", smt, smt.substr(0, 10), id, TextContent(text), "true", iswho});
  }
  size_t Rows(const std::string& where) {
    DbUnit unit(m_database, DbPath());
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "select count(*) from message_42 where " + where;
    if (!unit.IsOpen() || sqlite3_prepare_v2(unit->Handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      return 0;
    size_t count = sqlite3_step(statement) == SQLITE_ROW ? size_t(sqlite3_column_int64(statement, 0)) : 0;
    sqlite3_finalize(statement);
    return count;
  }
  // The body of the fake's frame n that has `part`, waited for while the window's thread runs.
  std::string FrameWith(const std::string& part, size_t n = 0) {
    std::string body;
    PumpUntil([&] {
      size_t seen = 0;
      for (const testing_support::FakeImFrame& frame : m_server.Frames()) {
        if (frame.body.find(part) != std::string::npos && seen++ == n) {
          body = frame.body;
          return true;
        }
      }
      return false;
    });
    return body;
  }
  static void RunRecordsCommand(ChatWindow& window, int command) {
    const std::unique_ptr<QMenu> menu = window.RecordsMenu();
    for (QAction* action : menu->actions())
      if (action->data().toInt() == command) action->trigger();
  }
  static std::string PaneText(ChatWindow& window) {
    return window.History().Pane().Display()->toPlainText().toStdString();
  }

  testing_support::TempRoot m_root;
  FakeMessagingServer m_server;
  ScopedEndpoint m_endpoint{m_server.Port()};
  CImServerConnection m_connection;
  MessagingSession m_session;
  CMessageDatabase m_database;
  testing_support::FakePrompt m_prompt;
  testing_support::FakeClipboard m_clipboard;
  testing_support::FakeLaunch m_launch;
};

TEST_F(ChatHistoryDockTest, TheRecordsButtonDocksThePaneBesideTheDisplayAndItsCloseBoxNarrowsTheWindow) {
  Store("1700000000001", "你好", "false", "1");
  Store("1700000060000", "晚上见", "true", "2");
  auto window = Open();
  int modeChanges = 0;
  QObject::connect(window.get(), &ChatWindow::posted,
                   [&](UINT message) { modeChanges += message == WM_HISTORY_MODE_CHANGED; });
  const QRect display = window->DisplayControl()->geometry();
  const QRect send = window->Button(ChatWindow::kSend)->geometry();
  const int narrow = window->width();
  CMsgRecordWnd& pane = window->History().Pane();
  EXPECT_FALSE(pane.isVisible());

  window->Button(ChatWindow::kRecords)->click();
  ASSERT_TRUE(pane.isVisible());
  EXPECT_EQ(pane.CaptionText(), QStringLiteral("本地消息记录"));
  EXPECT_EQ(PaneText(*window), std::string("老王  2023/11/14 22:13:20\n  你好\n小明  2023/11/14 22:14:20\n  晚上见\n"));
  // Margins of the display; the window widens, the pane ends with the send button.
  const int x = display.x();
  EXPECT_EQ(pane.geometry(), QRect(QPoint(display.right() + 1 + x, display.y()),
                                   QPoint(display.right() + x + pane.width(), send.bottom())));
  EXPECT_EQ(window->width(), display.right() + 1 + 2 * x + pane.width());
  ASSERT_TRUE(PumpUntil([&] { return modeChanges == 1; }));
  EXPECT_FALSE(window->Session().Roaming());

  window->Button(ChatWindow::kRecords)->click();  // open already: nothing
  EXPECT_TRUE(pane.isVisible());

  pane.findChild<QToolButton*>()->click();
  EXPECT_FALSE(pane.isVisible());
  EXPECT_FALSE(pane.Model().IsOpen());
  EXPECT_EQ(window->width(), display.right() + 1 + x);
  EXPECT_LE(window->width(), narrow);

  // The menu's local command opens it again, where it was.
  RunRecordsCommand(*window, ChatHistoryDock::kCmdShowLocal);
  EXPECT_TRUE(pane.isVisible());
  EXPECT_EQ(pane.x(), display.right() + 1 + x);
  EXPECT_EQ(window->width(), display.right() + 1 + 2 * x + pane.width());
  QCoreApplication::processEvents();      // what the command posted is delivered
  EXPECT_EQ(modeChanges, 1);               // the local command posts no mode change
  EXPECT_TRUE(m_server.Frames().empty());  // local pages ask the server nothing
}

TEST_F(ChatHistoryDockTest, TheRecordsMenuAsksForRoamingPagesAndClearingTheLocalCopyResetsTheCursor) {
  Store("1700000000001", "你好", "false", "1");
  Store("1700000060000", "晚上见", "true", "2");
  auto window = Open();
  CMsgRecordWnd& pane = window->History().Pane();

  RunRecordsCommand(*window, ChatHistoryDock::kCmdShowRoaming);
  EXPECT_TRUE(window->Session().Roaming());
  EXPECT_EQ(pane.CaptionText(), QStringLiteral("漫游消息记录"));
  EXPECT_EQ(FrameWith("\"fn\":14"), R"([{"fn":14,"friendid":"42","pagesize":"20","params":[{"smt":"1700000060000"},)"
                                    R"({"smt":"1700000000001"}],"smt":"5000000000000"}])"
                                    "\n");
  // The page is stored: shown, and its oldest row becomes the cursor of the next request.
  window->OnRoamingPageStored(ROAMING_PAGE_STORED);
  EXPECT_TRUE(QString::fromStdString(PaneText(*window)).contains(Q("晚上见")));
  RunRecordsCommand(*window, ChatHistoryDock::kCmdShowRoaming);  // open: the mode restarts
  EXPECT_NE(FrameWith("\"fn\":14", 1).find(R"("smt":"1700000000001"}])"), std::string::npos);

  RunRecordsCommand(*window, ChatHistoryDock::kCmdShowLocal);
  EXPECT_EQ(pane.CaptionText(), QStringLiteral("本地消息记录"));
  EXPECT_TRUE(QString::fromStdString(PaneText(*window)).contains(Q("你好")));
  RunRecordsCommand(*window, ChatHistoryDock::kCmdClearLocal);
  EXPECT_TRUE(PaneText(*window).empty());
  EXPECT_FALSE(pane.PrevEnabled());
  EXPECT_FALSE(pane.NextEnabled());
  EXPECT_EQ(Rows("1"), 0u);

  RunRecordsCommand(*window, ChatHistoryDock::kCmdShowRoaming);
  EXPECT_EQ(FrameWith("\"fn\":14", 2),
            R"([{"fn":14,"friendid":"42","pagesize":"20","params":[],"smt":"5000000000000"}])"
            "\n");
  // Answer 1: the server has no page; paging ends.
  window->OnRoamingPageStored(ROAMING_PAGE_EMPTY);
  EXPECT_FALSE(pane.NextEnabled());
}

TEST_F(ChatHistoryDockTest, TheFirstWindowOfAFriendAsksForItsFiveNewestMessages) {
  auto window = Open(0);
  EXPECT_EQ(FrameWith("\"fn\":14"), R"([{"fn":14,"friendid":"42","pagesize":"5","params":[],"smt":"5000000000000"}])"
                                    "\n");
  window->OnRoamingPageStored(ROAMING_PAGE_STORED);  // the pane is closed: nothing to show
  EXPECT_FALSE(window->History().Pane().isVisible());
}

// The messaging client's side of a window as the program joins it: the receive thread's
// arrivals post to the window's inbox, which hands each message to the window's thread.
class WindowInbox final : public IChatInbox {
 public:
  explicit WindowInbox(ChatWindow* window) : m_window(window) {}
  bool Post(platform::ThreadMessage message) override {
    auto shared = std::make_shared<platform::ThreadMessage>(std::move(message));
    QMetaObject::invokeMethod(
        m_window, [window = m_window, shared] { Deliver(*window, *shared); }, Qt::QueuedConnection);
    return true;
  }

 private:
  static void Deliver(ChatWindow& window, platform::ThreadMessage& message) {
    if (message.message == ChatIncomingMessage::kId) {
      if (MessageWndIncoming* in = message.PayloadAs<MessageWndIncoming>())
        window.OnChatMessage(WM_CHAT_NEW_MESSAGE, ChatWindowMessage{in->id, in->smt, in->content});
    } else if (message.message == ChatRoamingStoredMessage::kId) {
      window.OnRoamingPageStored(ChatRoamingStoredMessage::Unpack(message.wParam, message.lParam).result);
    } else if (message.message == ChatSharedFilesMessage::kId) {
      if (const std::string* text = ChatSharedFilesMessage::Unpack(message)) window.OnSharedFileList(*text);
    }
  }
  ChatWindow* m_window;
};

class ContactsHost final : public IContactViewHost {
 public:
  explicit ContactsHost(std::string folder) : m_folder(std::move(folder)) {}
  std::string SignedInUserName() override { return "xiaoming"; }
  void SaveLastMessageTime(const std::string&) override {}
  bool UserDataFolder(std::string* folder) override {
    *folder = m_folder;
    return true;
  }
  int SendFrame(std::string_view) override { return 0; }
  void PostCaption(const std::u16string&) override {}

 private:
  std::string m_folder;
};

class ArrivalsHost final : public IChatArrivalsHost {
 public:
  explicit ArrivalsHost(CImServerConnection& connection) : m_connection(connection) {}
  int SendFrame(std::string_view json) override { return m_connection.tcp_send_json(json); }
  void SetBlinkTimer() override {}
  void PostTrayBlink(TrayBlink) override {}

 private:
  CImServerConnection& m_connection;
};

// The handlers of the chat messages; the rest of the client is not in this test.
class ChatHandlers final : public IMessageHandlers {
 public:
  explicit ChatHandlers(CChatArrivals& arrivals) : m_arrivals(arrivals) {}
  void OnContactList(const Json::Value&) override {}
  bool RequestFriendDetails() override { return false; }
  bool TakeContactListReceived() override { return false; }
  void OnFriendDetails(const Json::Value&) override {}
  void OnMessageAck(const Json::Value& e) override { m_arrivals.OnMessageAck(e); }
  void OnMessagesReceived(const Json::Value& e) override { m_arrivals.OnMessagesReceived(e); }
  void OnFriendOnline(const Json::Value&) override {}
  void OnForcedLogout() override {}
  void OnFileOffer(const Json::Value&) override {}
  void OnChatMessages(const Json::Value& e) override { m_arrivals.OnChatMessages(e); }
  void OnSharedFileList(const Json::Value& e) override { m_arrivals.OnSharedFileList(e); }

 private:
  CChatArrivals& m_arrivals;
};

TEST_F(ChatHistoryDockTest, AConversationEndToEndShowsInThePaneAndTheRoamingPageIsTheServersCopy) {
  // The messaging client: contacts with friend 42, the arrivals, the receive thread.
  TreeControl tree;
  ContactsHost contactsHost(m_root.Path());
  CContactView contacts(tree, m_database, m_session, contactsHost);
  contacts.SetContactsPlaceholder(tree.InsertItem(u"联系人 [ 0 ]", 0, 0, TreePlace::Last));
  Json::Value list;
  ASSERT_TRUE(ReadJson(R"({"fn":1,"id":"7","nickname":"5bCP5piO","mt":"9",
    "chatgroups":[{"groupid":"3","groupname":"5pyL5Y+L"}],
    "chatfriends":[{"friendid":"42","groupid":"3","online":"true","mt":"5","nickname":"6ICB546L"}]})",
                       &list));
  contacts.OnContactList(list);
  ASSERT_TRUE(contacts.GetMessageDatabasePath());
  ChatWindowRegistry registry;
  ArrivalsHost arrivalsHost(m_connection);
  CChatArrivals arrivals(contacts, m_database, m_session, registry, arrivalsHost);
  ChatHandlers handlers(arrivals);
  CServerMessageDispatcher dispatcher(handlers, m_connection);

  auto window = Open();
  const uint64_t key = registry.Add({0, std::make_shared<WindowInbox>(window.get()), 42, -1, false, false});
  QObject::connect(window.get(), &ChatWindow::posted, [&](UINT message) {
    if (message == WM_HISTORY_MODE_CHANGED) registry.SetRoaming(key, window->Session().Roaming());
  });
  CImReceiveThread receiver;
  // The receive thread ends once the connection is closed, on every way out of the test.
  struct StopReceiving {
    CImServerConnection& connection;
    CImReceiveThread& thread;
    ~StopReceiving() {
      connection.tcp_close();
      thread.Join();
    }
  } stop{m_connection, receiver};
  ASSERT_TRUE(receiver.StartReceiveThread(m_connection, dispatcher));

  // The friend writes; the message is stored, acknowledged and shown.
  m_server.Send(FakeMessagingServer::Frame(
      R"([{"fn":4,"params":[{"sender":"42","smt":"1700000000001","cmt":"1700000000","id":"17",)"
      R"("content":[{"type":"1","value":"5L2g5aW977yM5Zyo5ZCX77yf"}]}]}])"));
  EXPECT_EQ(FrameWith("\"fn\":4"), "[{\"fn\":4,\"params\":[{\"id\":\"17\"}]}]\n");
  ASSERT_TRUE(PumpUntil([&] { return window->DisplayControl()->toPlainText().contains(Q("你好，在吗？")); }));

  // The user answers; the server confirms the stored message with its own time and id.
  window->InputControl()->setPlainText(Q("在的，文件发你了"));
  window->Button(ChatWindow::kSend)->click();
  EXPECT_NE(FrameWith("\"fn\":3").find("\"cmt\":\"1700000100\""), std::string::npos);
  ASSERT_TRUE(PumpUntil([&] { return Rows("cmt='1700000100' and iswho='true'") == 1; }));
  m_server.Send(
      FakeMessagingServer::Frame(R"([{"fn":3,"params":[{"smt":"1700000100500","cmt":"1700000100","id":"18"}]}])"));
  ASSERT_TRUE(PumpUntil([&] { return Rows("id='18' and smt='1700000100500'") == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return window->InputControl()->toPlainText().isEmpty(); }));

  // The history pane shows both.
  window->Button(ChatWindow::kRecords)->click();
  EXPECT_EQ(PaneText(*window),
            std::string("老王  2023/11/14 22:13:20\n  你好，在吗？\n小明  2023/11/14 22:15:00\n  在的，文件发你了\n"));
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(window.get(), "chat_window_history_local", &why)) << why;

  // Roaming: the request reaches the server, whose copy (with an older message) is stored
  // by the receive thread and shown once the window is told.
  RunRecordsCommand(*window, ChatHistoryDock::kCmdShowRoaming);
  EXPECT_EQ(FrameWith("\"fn\":14"), R"([{"fn":14,"friendid":"42","pagesize":"20","params":[{"smt":"1700000100500"},)"
                                    R"({"smt":"1700000000001"}],"smt":"5000000000000"}])"
                                    "\n");
  ASSERT_TRUE(PumpUntil([&] { return registry.FindFriendWindow(42)->roaming; }));
  m_server.Send(FakeMessagingServer::Frame(
      R"([{"fn":14,"friendid":"42","params":[)"
      R"({"sender":"42","smt":"1699400000000","cmt":"1699400000","id":"9","content":[{"type":"1","value":"5LiK5ZGo55qE5Lya6K6u57qq6KaB"}]},)"
      R"({"sender":"42","smt":"1700000000001","cmt":"1700000000","id":"17","content":[{"type":"1","value":"5L2g5aW977yM5Zyo5ZCX77yf"}]},)"
      R"({"sender":"7","smt":"1700000100500","cmt":"1700000100","id":"18","content":[{"type":"1","value":"5Zyo55qE77yM5paH5Lu25Y+R5L2g5LqG"}]}]}])"));
  ASSERT_TRUE(PumpUntil([&] { return QString::fromStdString(PaneText(*window)).contains(Q("上周的会议纪要")); }));
  EXPECT_EQ(window->History().Pane().CaptionText(), QStringLiteral("漫游消息记录"));
  EXPECT_EQ(PaneText(*window), std::string("老王  2023/11/07 23:33:20\n  上周的会议纪要\n"
                                           "老王  2023/11/14 22:13:20\n  你好，在吗？\n"
                                           "小明  2023/11/14 22:15:00\n  在的，文件发你了\n"));
  EXPECT_TRUE(testing_support::SaveScreenshot(window.get(), "chat_window_history_roaming", &why)) << why;

  // The shared files of the conversation, asked with button 1062.
  window->Button(ChatWindow::kFileRecords)->click();
  EXPECT_EQ(FrameWith("\"fn\":15"), "[{\"fn\":15,\"friendid\":\"42\",\"pageno\":\"0\",\"pagesize\":\"10\"}]\n");
  CShareFileWnd* files = window->History().ShareFileWnd();
  ASSERT_NE(files, nullptr);
  EXPECT_TRUE(files->isVisible());
  const std::string sharedFiles = FakeMessagingServer::Frame(
      R"([{"fn":15,"friendid":"42","count":2,"files":[)"
      R"({"appcode":"a","filename":"5a2j5bqm5oql5ZGKLnBkZg==","length":"2048","uuid":"u1","md5":"m1","ct":"1700000000","clt":"1700604800"},)"
      R"({"appcode":"a","filename":"5LiK5ZGo55qE5Lya6K6u57qq6KaBLmRvY3g=","length":"512","uuid":"u2","md5":"m2","ct":"1700000000","clt":"1700086399"}]}])");
  m_server.Send(sharedFiles);
  ASSERT_TRUE(PumpUntil([&] { return files->List()->rowCount() == 2; }));
  EXPECT_EQ(files->List()->item(0, 1)->text(), Q("季度报告.pdf"));
  EXPECT_EQ(files->List()->item(0, 3)->text(), Q("7"));
  EXPECT_EQ(files->List()->item(1, 3)->text(), Q("0"));
  EXPECT_EQ(files->TotalText(), Q("总数： 2"));
  EXPECT_TRUE(testing_support::SaveScreenshot(files, "chat_share_file_wnd_of_server", &why)) << why;

  // Both ticked: two receive jobs of the window, numbered by its file counter; the history
  // pane gives way to the transfer panels. Confirming the same files again adds nothing.
  for (int row : {0, 1}) files->List()->item(row, 0)->setCheckState(Qt::Checked);
  files->accept();
  EXPECT_FALSE(files->isVisible());
  JobTable& jobs = window->Transfers().Jobs();
  ASSERT_EQ(jobs.ReceiveJobs().size(), 2u);
  EXPECT_EQ(jobs.ReceiveJobs()[0].fileName, "季度报告.pdf");
  EXPECT_EQ(jobs.ReceiveJobs()[0].messageId, -1);
  EXPECT_EQ(jobs.ReceiveJobs()[1].jobId, jobs.ReceiveJobs()[0].jobId + 1);
  EXPECT_EQ(jobs.ReceiveJobs()[1].uuid, "u2");
  EXPECT_FALSE(window->History().Pane().isVisible());
  EXPECT_FALSE(window->History().Pane().Model().IsOpen());
  ASSERT_NE(window->Transfers().PanelList(), nullptr);
  EXPECT_TRUE(window->Transfers().PanelList()->isVisible());
  // While the transfer panels show, the records button and commands leave the pane closed.
  window->Button(ChatWindow::kRecords)->click();
  RunRecordsCommand(*window, ChatHistoryDock::kCmdShowRoaming);
  EXPECT_FALSE(window->History().Pane().isVisible());
  window->Button(ChatWindow::kFileRecords)->click();
  EXPECT_EQ(FrameWith("\"fn\":15", 1), "[{\"fn\":15,\"friendid\":\"42\",\"pageno\":\"0\",\"pagesize\":\"10\"}]\n");
  m_server.Send(sharedFiles);
  ASSERT_TRUE(PumpUntil([&] { return files->List()->rowCount() == 2; }));
  for (int row : {0, 1}) files->List()->item(row, 0)->setCheckState(Qt::Checked);
  files->accept();
  EXPECT_EQ(jobs.ReceiveJobs().size(), 2u);
}

}  // namespace
