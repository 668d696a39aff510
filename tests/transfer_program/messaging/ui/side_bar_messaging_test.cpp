// The running side bar against a messaging server on loopback: the contacts page logs in
// and shows the contact list, a message arrives while no window is open, the friend's
// window opens with it, the user's answer reaches the server, a closed window leaves the
// registry and the logout closes the windows.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sqlite3.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync/clock.h"
#include "platform/ui/rich_text.h"
#include "tests/fakes/fake_file_server.h"
#include "tests/fakes/fake_messaging_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/full_listener.h"
#include "tests/support/loopback_sync_service.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/app/side_bar_assembly.h"
#include "transfer_program/chat/ui/chat_history_dock.h"
#include "transfer_program/chat/ui/chat_window.h"
#include "transfer_program/chat/ui/share_file_wnd.h"
#include "transfer_program/messaging/ui/im_user_list_dlg.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/ui/side_bar_frame.h"
#include "transfer_program/shell/ui/side_bar_view.h"

namespace {

using testing_support::FakeMessagingServer;
using testing_support::PumpUntil;

// The system's clock with a tick count the test can move on (the frame lets a tree-mode
// command through only two whole seconds after the last).
class OffsetClock final : public platform::IClock {
 public:
  OffsetClock() : m_system(platform::Clock()) { platform::SetClock(this); }
  ~OffsetClock() override { platform::SetClock(nullptr); }
  OffsetClock(const OffsetClock&) = delete;
  OffsetClock& operator=(const OffsetClock&) = delete;

  void Advance(uint64_t ms) { m_offset += ms; }
  uint64_t TickCount64() override { return m_system.TickCount64() + m_offset.load(); }
  SYSTEMTIME LocalTime() override { return m_system.LocalTime(); }
  SYSTEMTIME SystemTime() override { return m_system.SystemTime(); }

 private:
  platform::IClock& m_system;
  std::atomic<uint64_t> m_offset{0};
};

using testing_support::ScopedEnv;

// Names in Base64, as the server sends them.
constexpr char kFriendsB64[] = "5pyL5Y+L";                                        // 朋友
constexpr char kColleaguesB64[] = "5ZCM5LqL";                                     // 同事
constexpr char kHelloB64[] = "5L2g5aW977yM5ZGo5pyr5LiA6LW35Y6754is5bGx5ZCX77yf";  // 你好，周末一起去爬山吗？
constexpr char kPhotoB64[] = "5LiK5qyh55qE54Wn54mH5Y+R5oiR5LiA5LiL";              // 上次的照片发我一下

std::string ContactListFrame() {
  return FakeMessagingServer::Frame(std::string(R"([{"fn":1,"id":"12","mt":"9","chatgroups":[)") +
                                    R"({"groupid":"7","groupname":")" + kFriendsB64 + R"("},)" +
                                    R"({"groupid":"8","groupname":")" + kColleaguesB64 + R"("}],"chatfriends":[)" +
                                    R"({"friendid":"42","groupid":"7","online":"true","mt":"5"},)" +
                                    R"({"friendid":"43","groupid":"7","online":"false","mt":"5"},)" +
                                    R"({"friendid":"44","groupid":"8","online":"true","mt":"5"}]}])");
}

// 42 小明, 43 张三, 44 王芳.
std::string DetailsFrame() {
  return FakeMessagingServer::Frame(
      R"([{"fn":2,"chatfriends":[{"friendid":"42","nickname":"5bCP5piO"},{"friendid":"43","nickname":"5byg5LiJ"},)"
      R"({"friendid":"44","nickname":"546L6Iqz"}]}])");
}

std::string MessageFrame(const std::string& id, const std::string& smt, const char* textB64) {
  return FakeMessagingServer::Frame(R"([{"fn":4,"params":[{"sender":"42","smt":")" + smt + R"(","cmt":"1","id":")" +
                                    id + R"(","content":[{"type":"1","value":")" + textB64 + R"("}]}]}])");
}

// The page the server keeps of 42's conversation: one older message, already read.
std::string RoamingPageFrame() {
  return FakeMessagingServer::Frame(std::string(R"([{"fn":14,"friendid":"42","params":[)") +
                                    R"({"sender":"42","smt":"1765500000000","cmt":"1","id":"10","content":[)" +
                                    R"({"type":"1","value":")" + kPhotoB64 + R"("}]}]}])");
}

// "smt cmt flag" of a row of data.db, empty when there is none.
std::string StoredRow(const std::string& path, const std::string& table, const std::string& id) {
  sqlite3* db = nullptr;
  std::string row;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "select smt, cmt, flag from " + table + " where id=?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < 3; ++column) {
          const unsigned char* text = sqlite3_column_text(statement, column);
          row += std::string(column ? " " : "") + (text ? reinterpret_cast<const char*>(text) : "");
        }
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return row;
}

std::vector<ChatWindow*> ChatWindows() {
  std::vector<ChatWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<ChatWindow*>(widget)) windows.push_back(window);
  return windows;
}

class SideBarMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_state.SetComputerDisplayName(u"\u529e\u516c\u5ba4-PC");
    m_state.SetLogin(u"\u674e\u96f7", u"pw");
    m_state.SetLoggedIn(1);
    MakeSideBar();
    ASSERT_TRUE(m_frame);
  }
  // The program's side bar, with the server's answers to a login.
  void MakeSideBar() {
    m_server.Expect("\"fn\":0,", FakeMessagingServer::Frame(R"([{"fn":"0","code":"0","id":"12"}])"));
    m_server.Expect("\"fn\":1,\"mt\"", ContactListFrame());
    m_server.Expect("\"fn\":2}]", DetailsFrame());
    SideBarEnvironment environment{m_state, m_document, m_profile, m_prompt, m_launch, nullptr, [] { return 0; }};
    m_widget = CreateSideBar(environment);
    m_frame = qobject_cast<CSideBarFrame*>(m_widget.get());
  }
  void TearDown() override {
    m_widget.reset();  // the session's threads end here
    m_server.Stop();
    m_files.Stop();
  }

  // Past the frame's two-second gate, then the command.
  bool Command(UINT id) {
    m_clock.Advance(2500);
    return m_frame->Controller().Execute(id);
  }
  // The ribbon keeps "联系人" disabled; the frame's handler still switches the page.
  void ShowContactsPage() {
    m_clock.Advance(2500);
    m_frame->Controller().OnShowContacts();
  }
  bool WaitForBody(const std::string& part) {
    return PumpUntil([&] { return !Bodies(part).empty(); });
  }
  std::vector<std::string> Bodies(const std::string& part) const {
    std::vector<std::string> bodies;
    for (const testing_support::FakeImFrame& frame : m_server.Frames())
      if (frame.body.find(part) != std::string::npos) bodies.push_back(frame.body);
    return bodies;
  }
  QTreeWidgetItem* Item(const QString& text) {
    const QList<QTreeWidgetItem*> found = m_frame->View().findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }
  // Logs in on the contacts page; true once the friends' names are in the tree.
  bool ShowContacts() {
    ShowContactsPage();
    return PumpUntil([&] { return Item(QStringLiteral("\u5c0f\u660e")) && Item(QStringLiteral("\u738b\u82b3")); });
  }

  testing_support::TempRoot m_root;
  OffsetClock m_clock;
  testing_support::LoopbackSyncService m_sync;
  FakeMessagingServer m_server;
  messaging_test::ScopedMessagingEndpoint m_endpoint{m_server.Port()};
  // The environment is set before the side bar's threads start (they read it).
  testing_support::FakeFileServer m_files;
  ScopedEnv m_filePort{"VANTYX_IM_FILE_PORT", std::to_string(m_files.Port())};
  AppState m_state;
  CFerrimontDoc m_document;
  testing_support::MemoryProfile m_profile;
  testing_support::FakePrompt m_prompt;
  testing_support::FakeLaunch m_launch;
  std::unique_ptr<QWidget> m_widget;
  CSideBarFrame* m_frame = nullptr;
};

TEST_F(SideBarMessagingTest, TheRibbonKeepsContactsAndGroupSendOffWhileTheContactsPageWorks) {
  SideBarFrameController& controller = m_frame->Controller();
  EXPECT_FALSE(controller.QueryCommand(ID_SIDEBAR_CONTACTS).enabled);
  EXPECT_FALSE(controller.QueryCommand(ID_SIDEBAR_GROUP_SEND).enabled);
  ASSERT_TRUE(ShowContacts());
  EXPECT_EQ(controller.TreeMode(), UINT(TREE_MODE_CONTACTS));
  EXPECT_FALSE(controller.QueryCommand(ID_SIDEBAR_CONTACTS).enabled);
  EXPECT_FALSE(controller.QueryCommand(ID_SIDEBAR_GROUP_SEND).enabled);
  EXPECT_TRUE(PumpUntil([&] { return m_frame->StatusPaneText() == QStringLiteral("\u5728\u7ebf"); }));
  // Groups and members take the tree's clicks; the tree's texts are the decoded names.
  QTreeWidgetItem* friends = Item(QStringLiteral("\u670b\u53cb [2]"));
  ASSERT_TRUE(friends);
  EXPECT_EQ(friends->childCount(), 2);
  ASSERT_TRUE(Item(QStringLiteral("\u540c\u4e8b [1]")));
  MessagingPart& messaging = m_frame->View().Controller().Messaging();
  EXPECT_TRUE(messaging.IsContactItem(m_frame->View().HandleOf(friends)));
  EXPECT_TRUE(messaging.IsContactItem(m_frame->View().HandleOf(Item(QStringLiteral("\u5f20\u4e09")))));
  EXPECT_FALSE(messaging.IsContactItem(0));

  ASSERT_TRUE(Command(ID_SIDEBAR_ASSOCIATED));
  EXPECT_FALSE(controller.QueryCommand(ID_SIDEBAR_GROUP_SEND).enabled);
  // The logout: status 4 (no text) and the logout frame.
  EXPECT_TRUE(PumpUntil([&] { return m_frame->StatusPaneText().isEmpty(); }));
  EXPECT_TRUE(WaitForBody("\"fn\":11"));
}

// A messaging server that drops the handshakes (its accept queue is full): the contacts
// page's login sits in its connect, and switching the side tree to either device list ends
// that connect within a second instead of waiting out its ten seconds.
TEST_F(SideBarMessagingTest, SwitchingTheSideTreeEndsALoginWhoseConnectGetsNoAnswer) {
  const testing_support::FullListener silent;
  ASSERT_TRUE(silent.Valid()) << "the accept queue never filled";
  m_widget.reset();  // the environment changes only while no thread of the side bar runs
  m_frame = nullptr;
  std::optional<ScopedEnv> dropped(std::in_place, "VANTYX_IM_PORT", std::to_string(silent.Port()));
  MakeSideBar();
  ASSERT_TRUE(m_frame);
  for (const UINT list : {UINT(ID_SIDEBAR_DISCOVERED), UINT(ID_SIDEBAR_ASSOCIATED)}) {
    SCOPED_TRACE(list);
    ShowContactsPage();
    ASSERT_EQ(m_frame->Controller().TreeMode(), UINT(TREE_MODE_CONTACTS));
    ASSERT_TRUE(PumpUntil([&] { return silent.UnansweredConnects() == 1; }));  // the login's connect is under way
    m_clock.Advance(2500);  // past the frame's gate between tree commands
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_frame->Controller().Execute(list));
    // A connect's stop is looked at every 20 ms: a second holds under the sanitizers on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(m_frame->Controller().TreeMode(), UINT(TREE_MODE_CONTACTS));
    EXPECT_EQ(silent.UnansweredConnects(), 0u);
  }
  EXPECT_EQ(m_server.Connections(), 0u);
  m_widget.reset();  // before the environment comes back
  m_frame = nullptr;
  dropped.reset();
}

TEST_F(SideBarMessagingTest, AMessageBlinksOpensInItsWindowIsAnsweredAndTheWindowsClose) {
  ASSERT_TRUE(ShowContacts());
  m_frame->resize(320, 520);
  m_frame->show();

  // No window: stored unread, acknowledged, the friend and the tray blink.
  m_server.Send(MessageFrame("17", "1765540000000", kHelloB64));
  ASSERT_TRUE(WaitForBody("\"fn\":4"));
  EXPECT_EQ(Bodies("\"fn\":4"), std::vector<std::string>{"[{\"fn\":4,\"params\":[{\"id\":\"17\"}]}]\n"});
  EXPECT_TRUE(PumpUntil([&] { return m_frame->Timers().IsSet(m_frame, 4); }));  // the tray blink
  QTreeWidgetItem* xiaoming = Item(QStringLiteral("\u5c0f\u660e"));
  ASSERT_TRUE(xiaoming);
  // Images 7 and 10 alternate (10 is blank).
  auto blank = [&] {
    const QImage image = xiaoming->icon(0).pixmap(40, 40).toImage();
    return image.pixelColor(20, 20) == QColor(Qt::white);
  };
  EXPECT_TRUE(PumpUntil(blank));
  EXPECT_TRUE(PumpUntil([&] { return !blank(); }));
  EXPECT_TRUE(PumpUntil(blank));
  EXPECT_TRUE(ChatWindows().empty());
  EXPECT_TRUE(testing_support::SaveScreenshot(m_frame, "parcelwing_contacts_unread"));

  // The double-click opens the window: the server's page above, then the unread message.
  m_server.Expect("\"fn\":14,", RoamingPageFrame());
  emit m_frame->View().itemDoubleClicked(xiaoming, 0);
  ASSERT_EQ(ChatWindows().size(), 1u);
  ChatWindow* window = ChatWindows().front();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("\u5c0f\u660e"));
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(PumpUntil([&] {
    const QString text = window->DisplayControl()->toPlainText();
    return text.contains(QStringLiteral("\u4e0a\u6b21\u7684\u7167\u7247\u53d1\u6211\u4e00\u4e0b")) &&
           text.contains(QStringLiteral("\u4f60\u597d\uff0c\u5468\u672b\u4e00\u8d77\u53bb\u722c\u5c71\u5417\uff1f"));
  }));
  EXPECT_TRUE(PumpUntil([&] { return !m_frame->Timers().IsSet(m_frame, 4); }));  // nobody unread: the blink ends

  // A message while the window is open goes straight into it.
  m_server.Send(MessageFrame("18", "1765540060000", kPhotoB64));
  ASSERT_TRUE(PumpUntil([&] { return Bodies("\"fn\":4").size() == 2; }));
  EXPECT_TRUE(PumpUntil([&] {
    return window->DisplayControl()->toPlainText().count(
               QStringLiteral("\u4e0a\u6b21\u7684\u7167\u7247\u53d1\u6211\u4e00\u4e0b")) == 2;
  }));

  // The answer reaches the server as a function-3 frame to 42; the server's acknowledgement,
  // sent at once, confirms the stored row.
  window->Session().SetTimeSource([] { return int64_t(1765540200); });
  m_server.Expect("\"fn\":3,", FakeMessagingServer::Frame(
                                   R"([{"fn":3,"params":[{"smt":"1765540200123","cmt":"1765540200","id":"99"}]}])"));
  window->InputControl()->setPlainText(QStringLiteral("\u597d\u7684\uff0c\u6211\u4eec\u51e0\u70b9\u51fa\u53d1\uff1f"));
  window->Button(ChatWindow::kSend)->click();
  ASSERT_TRUE(WaitForBody("\"fn\":3,"));
  const std::string sent = Bodies("\"fn\":3,").front();
  EXPECT_NE(sent.find("\"value\":\"5aW955qE77yM5oiR5Lus5Yeg54K55Ye65Y+R77yf\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"receiver\":\"42\""), std::string::npos) << sent;
  EXPECT_TRUE(PumpUntil([&] { return window->InputControl()->toPlainText().isEmpty(); }));
  EXPECT_TRUE(PumpUntil([&] {
    return StoredRow(window->Session().Conversation().dbPath, "message_42", "99") == "1765540200123 1765540200 true";
  }));
  window->resize(window->size());
  EXPECT_TRUE(testing_support::SaveScreenshot(window, "parcelwing_chat_window_running"));

  // Closed by the user: the record goes, so the next message makes the friend unread again.
  window->close();
  ASSERT_TRUE(PumpUntil([] { return ChatWindows().empty(); }));
  m_server.Send(MessageFrame("19", "1765540120000", kHelloB64));
  ASSERT_TRUE(PumpUntil([&] { return Bodies("\"fn\":4").size() == 3; }));
  EXPECT_TRUE(PumpUntil([&] { return m_frame->Timers().IsSet(m_frame, 4); }));
  EXPECT_TRUE(ChatWindows().empty());

  // Open again, then leave the contacts page: the logout closes the window.
  emit m_frame->View().itemDoubleClicked(Item(QStringLiteral("\u5c0f\u660e")), 0);
  ASSERT_EQ(ChatWindows().size(), 1u);
  ASSERT_TRUE(Command(ID_SIDEBAR_ASSOCIATED));
  EXPECT_TRUE(PumpUntil([] { return ChatWindows().empty(); }));
  EXPECT_TRUE(WaitForBody("\"fn\":11"));  // the logout frame
}

// Command 32827: the recipient dialog, then a group-send window that sends to each.
TEST_F(SideBarMessagingTest, TheGroupSendAsksForRecipientsAndSendsToEach) {
  ASSERT_TRUE(ShowContacts());
  // The dialog is modal: ticks 小明 and 王芳 once it is up, then confirms.
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<CImUserListDlg*>(QApplication::activeModalWidget());
    if (!dialog || dialog->List().rowCount() != 3) return;
    answer.stop();
    dialog->List().item(0, 0)->setCheckState(Qt::Checked);
    dialog->List().item(2, 0)->setCheckState(Qt::Checked);
    dialog->OkButton().click();
  });
  answer.start();
  ASSERT_TRUE(m_frame->View().Controller().OnCommand(ID_GROUP_SEND));
  ASSERT_EQ(ChatWindows().size(), 1u);
  ChatWindow* window = ChatWindows().front();
  EXPECT_TRUE(window->Session().Conversation().isGroup);
  window->InputControl()->setPlainText(QStringLiteral("\u660e\u5929\u5f00\u4f1a"));
  window->Button(ChatWindow::kSend)->click();
  ASSERT_TRUE(PumpUntil([&] { return Bodies("\"fn\":3,").size() == 2; }));
  EXPECT_NE(Bodies("\"fn\":3,")[0].find("\"receiver\":\"42\""), std::string::npos);
  EXPECT_NE(Bodies("\"fn\":3,")[1].find("\"receiver\":\"44\""), std::string::npos);
}

// The program closes while online with a window open: the session ends (logout frame,
// connection closed) and the window goes with the side bar.
TEST_F(SideBarMessagingTest, ClosingTheSideBarWhileOnlineEndsTheSessionAndTheWindows) {
  ASSERT_TRUE(ShowContacts());
  ASSERT_TRUE(PumpUntil([&] { return m_frame->StatusPaneText() == QStringLiteral("\u5728\u7ebf"); }));
  emit m_frame->View().itemDoubleClicked(Item(QStringLiteral("\u738b\u82b3")), 0);
  ASSERT_EQ(ChatWindows().size(), 1u);
  m_widget.reset();
  m_frame = nullptr;
  EXPECT_TRUE(ChatWindows().empty());
  // The server has read everything sent before the close once it saw the close.
  ASSERT_TRUE(m_server.WaitForDisconnect());
  EXPECT_FALSE(Bodies("\"fn\":11").empty());
}

// The account logged in elsewhere: the user is told on the GUI thread, the side bar goes
// offline and the connection is closed; no new login follows.
TEST_F(SideBarMessagingTest, ALoginElsewhereIsToldAndEndsTheSession) {
  ASSERT_TRUE(ShowContacts());
  ASSERT_TRUE(PumpUntil([&] { return m_frame->StatusPaneText() == QStringLiteral("\u5728\u7ebf"); }));
  m_server.ForcedLogout();
  ASSERT_TRUE(PumpUntil([&] { return !m_prompt.calls.empty(); }));
  EXPECT_EQ(
      m_prompt.calls.front().text,
      std::u16string(u"\u6b64\u8d26\u53f7\u5728\u522b\u5904\u6b63\u5728\u767b\u9646\uff0c\u5c06\u767b\u51fa\u3002"));
  EXPECT_TRUE(PumpUntil([&] { return m_frame->StatusPaneText() == QStringLiteral("\u79bb\u7ebf"); }));
  EXPECT_TRUE(m_server.WaitForDisconnect());
  EXPECT_EQ(m_server.Connections(), 1u);
}

// A file sent from the window: the offer goes to the messaging server, whose answer comes
// back through the registry to the window's transfers, and the bytes reach the file server.
TEST_F(SideBarMessagingTest, AFileOfferedFromTheWindowIsUploadedOnTheServersAnswer) {
  const std::string bytes(70000, 'x');
  const std::string path = m_root / "\u5468\u62a5.txt";  // 周报.txt
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_TRUE(ShowContacts());
  m_server.Expect("\"fn\":14,", RoamingPageFrame());
  emit m_frame->View().itemDoubleClicked(Item(QStringLiteral("\u5c0f\u660e")), 0);
  ASSERT_EQ(ChatWindows().size(), 1u);
  ChatWindow* window = ChatWindows().front();
  m_prompt.fileLists.push_back(std::vector<std::u16string>{QString::fromStdString(path).toStdU16String()});
  window->Button(ChatWindow::kSendFiles)->click();
  ASSERT_TRUE(WaitForBody("\"fn\":13"));
  Json::Value offer;
  ASSERT_TRUE(Json::Reader().parse(Bodies("\"fn\":13").front(), offer));
  const Json::Value& file = offer[0]["files"][0];
  EXPECT_EQ(offer[0]["friendid"].asString(), "42");
  m_server.Send(FakeMessagingServer::Frame(R"([{"fn":13,"friendid":"42","gid":")" + offer[0]["gid"].asString() +
                                           R"(","appcode":"app","files":[{"md5":")" + file["md5"].asString() +
                                           R"(","length":")" + file["length"].asString() + R"(","filename":")" +
                                           file["filename"].asString() + R"(","uuid":"u-1"}]}])"));
  EXPECT_TRUE(PumpUntil([&] { return m_files.FileContents("u-1") == bytes; }, std::chrono::seconds(30)));
  EXPECT_TRUE(PumpUntil([&] {
    return window->DisplayControl()->toPlainText().contains(
        QStringLiteral("[\u5468\u62a5.txt] \u4e0a\u4f20\u5b8c\u6bd5"));
  }));
  m_widget.reset();  // the window's workers end with the side bar
  m_frame = nullptr;
}

// Button 1062: the friend's shared files come from the messaging server into the window's
// shared-file list.
TEST_F(SideBarMessagingTest, TheSharedFilesOfAConversationReachItsWindow) {
  ASSERT_TRUE(ShowContacts());
  emit m_frame->View().itemDoubleClicked(Item(QStringLiteral("\u5c0f\u660e")), 0);
  ASSERT_EQ(ChatWindows().size(), 1u);
  ChatWindow* window = ChatWindows().front();
  window->Button(ChatWindow::kFileRecords)->click();
  ASSERT_TRUE(WaitForBody("\"fn\":15"));
  CShareFileWnd* files = window->History().ShareFileWnd();
  ASSERT_NE(files, nullptr);
  m_server.Send(FakeMessagingServer::Frame(
      R"([{"fn":15,"friendid":"42","count":1,"files":[{"appcode":"a","filename":"5a2j5bqm5oql5ZGKLnBkZg==",)"
      R"("length":"2048","uuid":"u1","md5":"m1","ct":"1700000000","clt":"1700604800"}]}])"));
  ASSERT_TRUE(PumpUntil([&] { return files->List()->rowCount() == 1; }));
  EXPECT_EQ(files->List()->item(0, 1)->text(), QStringLiteral("\u5b63\u5ea6\u62a5\u544a.pdf"));  // 季度报告.pdf
}

// The list is kept in data.db when the program closes; the next start shows it at once,
// with the friend still unread, and the login starts the blink.
TEST_F(SideBarMessagingTest, AnUnreadFriendStillBlinksAfterTheNextStart) {
  ASSERT_TRUE(ShowContacts());
  m_server.Send(MessageFrame("17", "1765540000000", kHelloB64));
  ASSERT_TRUE(WaitForBody("\"fn\":4"));
  m_widget.reset();
  ASSERT_TRUE(m_server.WaitForDisconnect());

  MakeSideBar();
  ASSERT_TRUE(m_frame);
  ShowContactsPage();
  // From data.db, before the server's list: the group as stored ("%s [ %d ]").
  EXPECT_TRUE(PumpUntil([&] { return Item(QStringLiteral("\u670b\u53cb [ 2 ]")) != nullptr; }));
  EXPECT_TRUE(PumpUntil([&] { return m_frame->StatusPaneText() == QStringLiteral("\u5728\u7ebf"); }));
  EXPECT_TRUE(PumpUntil([&] { return m_frame->Timers().IsSet(m_frame, 4); }));  // the tray blinks
}

}  // namespace
