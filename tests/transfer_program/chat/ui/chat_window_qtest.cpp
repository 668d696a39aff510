// The chat window on screen: the display's document (layout, separators, stored messages),
// links clicked after text was inserted above them, the send key, drops and the
// window's controls, with screenshots of a friend window and a group window.
#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <memory>
#include <string>
#include <thread>

#include "platform/reg/registry.h"
#include "platform/ui/rich_text.h"
#include "tests/fakes/fake_messaging_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/env_writer.h"
#include "tests/support/temp_root.h"
#include "transfer_program/chat/send_key.h"
#include "transfer_program/chat/ui/chat_window.h"
#include "transfer_program/chat/ui/display_model.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"

namespace {

using testing_support::FakeMessagingServer;

// Builds a QString from the UTF-8 literals used throughout these checks.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The port of the fake for the life of the object.
class ScopedEndpoint {
 public:
  // Besides the host and port, TZ is set to UTC and tzset applied, so 1700000000 formats as
  // 2023/11/14 22:13:20 in the expected strings.
  explicit ScopedEndpoint(unsigned short port) {
    testing_support::WriteEnv("VANTYX_IM_HOST", "127.0.0.1");
    testing_support::WriteEnv("VANTYX_IM_PORT", std::to_string(port).c_str());
    testing_support::WriteEnv("TZ", "UTC");
    tzset();
  }
  // Removes only the two endpoint variables.
  ~ScopedEndpoint() {
    testing_support::WriteEnv("VANTYX_IM_HOST", nullptr);
    testing_support::WriteEnv("VANTYX_IM_PORT", nullptr);
  }
};

// A chat window with its services on a fake server.
struct Rig {
  testing_support::TempRoot root;
  FakeMessagingServer server;
  ScopedEndpoint endpoint{server.Port()};
  CImServerConnection connection;
  MessagingSession session;
  CMessageDatabase database;
  testing_support::FakePrompt prompt;
  testing_support::FakeClipboard clipboard;
  testing_support::FakeLaunch launch;
  // Each roaming page request made through the callback in Open, as "count,page".
  std::vector<std::string> roaming;

  // Own user id 7 and nickname 小明: a stored message whose sender is 7 shows under 小明 as sent by
  // this side.
  Rig() {
    session.SetOwnUserId("7");
    session.SetOwnNickname(Q("小明").toStdU16String());
    connection.SetClosePause(0);
    connection.tcp_connect();
  }
  // The client connection is closed before the fake server stops.
  ~Rig() {
    connection.tcp_close();
    server.Stop();
  }
  // Sets the database path under the temporary root, and sets the receive folder to that root
  // after building the services; the time source is fixed at 1700000000 so sent messages carry a
  // known time.
  std::unique_ptr<ChatWindow> Open(ChatConversation c) {
    c.dbPath = root / "data.db";
    ChatWindowServices services{connection, session, database, prompt, clipboard, launch, u"电脑", std::u16string(),
                                [this](ChatSession&, int32_t count, int32_t page) {
                                  roaming.push_back(std::to_string(count) + "," + std::to_string(page));
                                },
                                {}, {}};
    services.receiveFolder = Q(root.Path().c_str()).toStdU16String();
    auto window = std::make_unique<ChatWindow>(std::move(services), std::move(c));
    window->Session().SetTimeSource([] { return int64_t(1700000000); });
    return window;
  }
  // A friend window for id 42, shown as 老王, that is not a group and has no recipients.
  std::unique_ptr<ChatWindow> Friend() { return Open({42, u"42", Q("老王").toStdU16String(), false, {}, ""}); }
};

// The first position of a text in the display, and its centre on screen.
QPoint PointOf(platform::ui::RichTextDisplay* display, const QString& text) {
  // find returns the first match as a selection; the cursor goes one character past its start, so
  // the point lands inside the matched text rather than before it.
  QTextCursor found = display->document()->find(text);
  QTextCursor at(display->document());
  at.setPosition(found.selectionStart() + 1);
  return display->cursorRect(at).center();
}

}  // namespace

// Each private slot is one test that QTest runs in declaration order.
class ChatWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void bodyLinesAndHeaders();
  void separatorsNeedTheirMessages();
  void storedFileMessagesNameTheirSide();
  void linkClickedAfterATopInsertOpensItsOwnTarget();
  void enterAndCtrlEnter();
  void droppedFilesPostOnce();
  void groupWithoutReceiversDisablesItsControls();
  void maxTextEmptiesTheBox();
  void aWorkersErrorLineReachesTheDisplayThread();
  void screenshots();
};

void ChatWindowTest::bodyLinesAndHeaders() {
  Rig rig;
  auto window = rig.Friend();
  DisplayModel& model = window->Display();
  window->DisplayControl()->clear();
  // Each body is shown under a "name  time" header with every line indented two spaces; the empty
  // body yields an empty body line, \r\n and \n both split lines, and markup is shown as literal
  // text.
  const struct {
    const char16_t* text;
    const char* shown;
  } cases[] = {
      {u"", "老王  2023/11/14 22:13:20\n\n"},
      {u"a\n", "老王  2023/11/14 22:13:20\n  a\n"},
      {u"a\r\nb\nc", "老王  2023/11/14 22:13:20\n  a\n  b\n  c\n"},
      {u"<b>粗</b>", "老王  2023/11/14 22:13:20\n  <b>粗</b>\n"},
  };
  for (const auto& c : cases) {
    window->DisplayControl()->clear();
    model.AppendMessage(1700000000, c.text, Q("老王").toStdU16String());
    QCOMPARE(window->DisplayControl()->toPlainText(), Q(c.shown));
  }
  // Header in blue, body in black.
  QTextBlock header = window->DisplayControl()->document()->firstBlock();
  QCOMPARE(header.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255));
  QCOMPARE(header.next().begin().fragment().charFormat().foreground().color(), QColor(0, 0, 0));
  window->DisplayControl()->clear();
  // A time of INT64_MAX shows "--" in place of a date.
  model.AppendMessage(INT64_MAX, u"x", u"n");
  QCOMPARE(window->DisplayControl()->toPlainText(), Q("n  --\n  x\n"));
}

void ChatWindowTest::separatorsNeedTheirMessages() {
  Rig rig;
  auto window = rig.Friend();
  window->DisplayControl()->clear();
  // With no message shown yet, neither separator writes anything.
  window->OnChatMessage(WM_CHAT_RECENT_SEPARATOR, {});
  window->OnChatMessage(WM_CHAT_UNREAD_SEPARATOR, {});
  QCOMPARE(window->DisplayControl()->toPlainText(), QString());
  // Fields in order: id, a time in milliseconds (1700000000123 shows as 22:13:20), content, sender
  // id (42 is the friend), and type 1 for text.
  window->OnChatMessage(WM_CHAT_RECENT_MESSAGE, {"1", "1700000000123", "hi", 42, 1});
  window->OnChatMessage(WM_CHAT_RECENT_SEPARATOR, {});
  window->OnChatMessage(WM_CHAT_RECENT_SEPARATOR, {});
  // The unread separator writes nothing here; it shows only once SetUnreadShown has been called.
  window->OnChatMessage(WM_CHAT_UNREAD_SEPARATOR, {});
  QCOMPARE(window->DisplayControl()->toPlainText(),
           Q("老王  2023/11/14 22:13:20\n  hi\n\n--------------------以上是最近消息--------------------\n\n"
             "--------------------以上是最近消息--------------------\n"));
  window->Display().SetUnreadShown();
  window->OnChatMessage(WM_CHAT_UNREAD_SEPARATOR, {});
  QVERIFY(window->DisplayControl()->toPlainText().endsWith(Q("-----------------以上是没有浏览的消息-----------------\n")));
}

void ChatWindowTest::storedFileMessagesNameTheirSide() {
  Rig rig;
  auto window = rig.Friend();
  window->DisplayControl()->clear();
  // Type 2 is a file: sender 42 reads as sent by the other side, sender 7 as sent by this side,
  // and 1700000060000 shows as 22:14:20.
  window->OnChatMessage(WM_CHAT_RECENT_MESSAGE, {"1", "1700000000999", "a.txt", 42, 2});
  window->OnChatMessage(WM_CHAT_RECENT_MESSAGE, {"2", "1700000060000", "b.txt", 7, 2});
  // Each goes to the top: the last handed over comes first.
  QCOMPARE(window->DisplayControl()->toPlainText(),
           Q("小明  2023/11/14 22:14:20\n  给对方传了文件：[b.txt]\n"
             "老王  2023/11/14 22:13:20\n  对方给您传了文件：[a.txt]\n"));
}

void ChatWindowTest::linkClickedAfterATopInsertOpensItsOwnTarget() {
  Rig rig;
  auto window = rig.Friend();
  // The window is shown and sized so the links have positions on screen that mouse presses can
  // hit.
  window->resize(700, 600);
  window->DisplayControl()->resize(650, 400);
  window->show();
  DisplayModel& model = window->Display();
  window->DisplayControl()->clear();
  model.AppendMessage(1700000000, u"看 http://example.com/页", u"a");
  model.InsertHyperlink(u"打开文件夹", {LinkKind::Folder, Q(rig.root.Path().c_str()).toStdU16String()});
  model.InsertHyperlink(u"  坏链接", {LinkKind::Web, u"file:///etc"});
  // The text inserted at the top pushes every earlier link down, so each click below must open the
  // target at its new position.
  model.InsertMessageAtTop(1700000000, u"顶部插入的文字 www.vantyx.net", 42);
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  // Scrolled to the top so every point returned by PointOf lies within the viewport.
  window->DisplayControl()->verticalScrollBar()->setValue(0);
  QWidget* viewport = window->DisplayControl()->viewport();

  // A right press opens nothing; only left presses launch.
  QTest::mousePress(viewport, Qt::RightButton, {}, PointOf(window->DisplayControl(), Q("example")));
  QVERIFY(rig.launch.calls.empty());
  QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf(window->DisplayControl(), Q("example")));
  QCOMPARE(rig.launch.calls.size(), size_t(1));
  QCOMPARE(rig.launch.calls[0].kind, std::string("url"));
  QCOMPARE(QString::fromStdU16String(rig.launch.calls[0].target), Q("http://example.com/页"));
  QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf(window->DisplayControl(), Q("打开文件夹")));
  QCOMPARE(rig.launch.calls.size(), size_t(2));
  QCOMPARE(rig.launch.calls[1].kind, std::string("folder"));
  QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf(window->DisplayControl(), Q("坏链接")));
  QCOMPARE(rig.launch.calls.size(), size_t(2));  // file:///etc never opens
  QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf(window->DisplayControl(), Q("www.vantyx")));
  QCOMPARE(rig.launch.calls.size(), size_t(2));  // not http or https
  QVERIFY(!window->Display().OnDisplayLink(Q("file:///etc")));
  window->hide();
}

void ChatWindowTest::enterAndCtrlEnter() {
  Rig rig;
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  auto* input = window->InputControl();
  input->setFocus();
  // A session with no stored key starts with Enter as its send key.
  QCOMPARE(window->Session().SendKey(), kSendKeyEnter);  // no key yet: created with Enter
  input->insertPlainText(Q("你好"));
  QTest::keyClick(input, Qt::Key_Return);
  QVERIFY(rig.server.WaitForFrames(1));
  // The input empties asynchronously after the send, so QTRY polls it.
  QTRY_VERIFY(input->toPlainText().isEmpty());
  QVERIFY(!window->Session().Sending());

  // The second action of the send-key menu chooses Ctrl+Enter.
  window->SendKeyMenu()->actions()[1]->trigger();  // Ctrl+Enter sends
  QCOMPARE(window->Session().SendKey(), kSendKeyCtrlEnter);
  QVERIFY(!ReadSendKey());
  QTest::keyClicks(input, Q("a"));
  QTest::keyClick(input, Qt::Key_Return);
  // With Ctrl+Enter as the send key, plain Enter only adds a newline and sends nothing.
  QCOMPARE(input->toPlainText(), Q("a\n"));
  QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
  QVERIFY(rig.server.WaitForFrames(2));
  QTRY_VERIFY(input->toPlainText().isEmpty());
  QVERIFY(window->SendKeyMenu()->actions()[1]->isChecked());
  window->hide();
}

void ChatWindowTest::droppedFilesPostOnce() {
  Rig rig;
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  int drops = 0;
  // Counts only the posted WM_INPUT_FILES_DROPPED messages among the window's posts.
  QObject::connect(window.get(), &ChatWindow::posted, [&](UINT m) { drops += m == WM_INPUT_FILES_DROPPED; });
  QMimeData data;
  // Four URLs, of which the https one is not a local file; the three local paths must be kept in
  // order, and the spaces and non-ASCII in the second name must survive.
  data.setUrls({QUrl::fromLocalFile("/tmp/c.txt"), QUrl::fromLocalFile(Q("/tmp/文件 a.txt")),
                QUrl("https://example.com/x"), QUrl::fromLocalFile("/tmp/b.bin")});
  QWidget* viewport = window->InputControl()->viewport();
  const QPoint at = viewport->rect().center();
  // Enter, move and drop are delivered synchronously to the input's viewport, as a real drag would
  // deliver them.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  QTRY_COMPARE(drops, 1);
  QCOMPARE(window->InputControl()->DroppedFiles(), (QStringList{"/tmp/c.txt", Q("/tmp/文件 a.txt"), "/tmp/b.bin"}));
  // Dropped files are collected rather than written into the input as text.
  QVERIFY(window->InputControl()->toPlainText().isEmpty());
  // Text is pasted as plain text.
  QMimeData rich;
  rich.setHtml("<b>x</b>");
  rich.setText("x");
  window->InputControl()->setFocus();
  rig.clipboard.text = u"剪贴";
  // The second action of edit menu 1 pastes the fake clipboard's text.
  window->EditMenu(1)->actions()[1]->trigger();
  QCOMPARE(window->InputControl()->toPlainText(), Q("剪贴"));
  window->hide();
}

void ChatWindowTest::groupWithoutReceiversDisablesItsControls() {
  Rig rig;
  auto window = rig.Open({-1, u"", Q("群发: ").toStdU16String(), true, {}, ""});
  // A group with no receivers shows 无 after its caption.
  QCOMPARE(window->windowTitle(), Q("群发:  无"));
  // Every control except Close is disabled, as is the input.
  for (int id : {ChatWindow::kSendFiles, ChatWindow::kRecordsMenu, ChatWindow::kSend, ChatWindow::kSendKey,
                 ChatWindow::kRecords, ChatWindow::kFileRecords})
    QVERIFY2(!window->Button(id)->isEnabled(), std::to_string(id).c_str());
  QVERIFY(window->Button(ChatWindow::kClose)->isEnabled());
  QVERIFY(!window->InputControl()->isEnabled());
  QVERIFY(window->DisplayControl()->toPlainText().endsWith(Q("   对象为空\n")));
  QVERIFY(window->parent() == nullptr);
  QVERIFY(window->findChild<QWidget*>("ctl_1054") && window->findChild<QWidget*>("ctl_1055"));
}

void ChatWindowTest::maxTextEmptiesTheBox() {
  Rig rig;
  auto window = rig.Friend();
  // Filling the input to exactly kMaxCharacters raises no box; the single character added next
  // shows one box and empties the input.
  window->InputControl()->setPlainText(QString(platform::ui::RichTextInput::kMaxCharacters, QChar(u'字')));
  QVERIFY(rig.prompt.calls.empty());
  window->InputControl()->insertPlainText(Q("多"));
  QCOMPARE(rig.prompt.calls.size(), size_t(1));
  QCOMPARE(QString::fromStdU16String(rig.prompt.calls[0].text), Q("输入内容太多，已经超出内存空间"));
  QVERIFY(window->InputControl()->toPlainText().isEmpty());
}

void ChatWindowTest::aWorkersErrorLineReachesTheDisplayThread() {
  Rig rig;
  auto window = rig.Friend();
  window->DisplayControl()->clear();
  rig.connection.tcp_close();
  // SendJson on a closed connection fails on the worker thread, and the error line is written to
  // the display only later, on the display's thread.
  std::thread worker([&] { window->Session().SendJson("[{\"fn\":13}]\n"); });
  worker.join();
  QCOMPARE(window->DisplayControl()->toPlainText(), QString());  // not written from the worker
  // The error line shows up only after the event loop has run, hence QTRY.
  QTRY_COMPARE(window->DisplayControl()->toPlainText(), Q("  网络断开，发送失败\n"));
}

void ChatWindowTest::screenshots() {
  Rig rig;
  auto friendWindow = rig.Friend();
  friendWindow->show();
  QVERIFY(QTest::qWaitForWindowExposed(friendWindow.get()));
  friendWindow->OnChatMessage(WM_CHAT_RECENT_MESSAGE, {"1", "1699990000000", "上次说的文件我收到了", 42, 1});
  friendWindow->OnChatMessage(WM_CHAT_RECENT_MESSAGE, {"2", "1699990060000", "报告.docx", 7, 2});
  // Marks the recent messages as shown, so that the recent separator sent next writes its line, as
  // in the separator test.
  friendWindow->Display().SetRecentShown();
  friendWindow->OnChatMessage(WM_CHAT_RECENT_SEPARATOR, {});
  friendWindow->Display().AppendMessage(1700000000, u"你好！资料在 https://example.com/资料 这里\r\n第二行", u"老王");
  friendWindow->Display().AppendText(u"  ");
  friendWindow->Display().InsertHyperlink(u"打开文件夹", {LinkKind::Folder, u"/tmp"});
  friendWindow->Display().AppendText(u"\n");
  friendWindow->Display().AppendMessage(1700000100, u"收到，谢谢", u"小明");
  friendWindow->InputControl()->setPlainText(Q("今晚一起吃饭吗？"));
  std::string why;
  QVERIFY2(testing_support::SaveScreenshot(friendWindow.get(), "chat_window_friend", &why), why.c_str());

  auto group = rig.Open({-1, u"", Q("群发: ").toStdU16String(), true,
                         {{"张三", "同事", 1}, {"李四", "家人", 2}, {"王五", "同学", 3}}, ""});
  group->show();
  QVERIFY(QTest::qWaitForWindowExposed(group.get()));
  group->InputControl()->setPlainText(Q("新年快乐！"));
  QVERIFY2(testing_support::SaveScreenshot(group.get(), "chat_window_group", &why), why.c_str());
  // With three recipients, the title lists the first two names and then "...".
  QCOMPARE(group->windowTitle(), Q("群发: 张三, 李四, ..."));
}

int main(int argc, char** argv) {
  // The QApplication must exist before any widget is created, so it is built before the slots run
  // in qExec.
  QApplication app(argc, argv);
  ChatWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "chat_window_qtest.moc"
