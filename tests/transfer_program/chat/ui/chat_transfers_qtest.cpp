// File transfers in the chat window against a fake messaging server and a fake file
// server on loopback: offering through the send-files button, an accepted incoming file,
// the transfer events, closing with a running transfer, and a screenshot of the docked
// panel list.
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sqlite3.h>
#include <sys/stat.h>

#include "common/text/base64.h"
#include "platform/crypto/md5.h"
#include "platform/ui/rich_text.h"
#include "tests/fakes/fake_file_server.h"
#include "tests/fakes/fake_messaging_server.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/env_writer.h"
#include "tests/support/temp_root.h"
#include "transfer_program/chat/ui/chat_transfers.h"
#include "transfer_program/chat/ui/chat_window.h"
#include "transfer_program/chat/ui/display_model.h"
#include "transfer_program/chat/ui/transfer_panel_list.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"

namespace {

using testing_support::FakeFileServer;
using testing_support::FakeMessagingServer;

// Wraps a UTF-8 literal as a QString, so the Chinese names in these tests reach Qt and the
// window's std::u16string fields without depending on the source's execution charset.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
std::u16string U(const char* utf8) { return Q(utf8).toStdU16String(); }
// Base64 of the raw bytes, used for the filename field of FileObject; the decoded message contents
// are compared through Base64Decode instead.
std::string B64(const std::string& text) { return Base64Encode(text.data(), text.size()); }

// Points the messaging connection at the fake server through environment variables for the rig's
// lifetime, and fixes the zone to UTC so the timestamps shown in the display come out the same on
// every machine.
class ScopedEndpoint {
 public:
  explicit ScopedEndpoint(unsigned short port) {
    testing_support::WriteEnv("VANTYX_IM_HOST", "127.0.0.1");
    testing_support::WriteEnv("VANTYX_IM_PORT", std::to_string(port).c_str());
    testing_support::WriteEnv("TZ", "UTC");
    // tzset makes the C time functions pick up the new TZ value in this process; without it the
    // earlier zone could still be used for formatting.
    tzset();
  }
  // Only the endpoint variables are removed; TZ stays at UTC for the tests that follow.
  ~ScopedEndpoint() {
    testing_support::WriteEnv("VANTYX_IM_HOST", nullptr);
    testing_support::WriteEnv("VANTYX_IM_PORT", nullptr);
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Deterministic filler whose byte i is i*31 mod 251, e.g. i=9 gives 279 mod 251 = 28, so the run
// repeats only every 251 bytes and a block placed at the wrong offset shows up as a mismatch when
// whole contents are compared.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 31 % 251);
  return bytes;
}

// A chat window with its services on the fakes.
struct Rig {
  // Members are built in declaration order: the fake servers first, then endpoint (which needs
  // server.Port()), so the environment is written before connection is constructed and before
  // tcp_connect runs in the body.
  testing_support::TempRoot root;
  FakeMessagingServer server;
  FakeFileServer files;
  ScopedEndpoint endpoint{server.Port()};
  CImServerConnection connection;
  MessagingSession session;
  CMessageDatabase database;
  testing_support::FakePrompt prompt;
  testing_support::FakeClipboard clipboard;
  testing_support::FakeLaunch launch;
  // Zero pauses keep the transfer threads fast; Open copies this value into the services, so a
  // test that changes it must do so before opening a window.
  TRANSFER_PAUSES pauses{0, 0, FILE_SERVER_TIMING{0, 0, 5}};

  Rig() {
    session.SetOwnUserId("7");
    session.SetOwnNickname(U("小明"));
    connection.SetClosePause(0);
    connection.tcp_connect();
  }
  // Closing the connection before stopping the fakes lets the client end its side while the server
  // is still listening.
  ~Rig() {
    connection.tcp_close();
    server.Stop();
    files.Stop();
  }
  std::string ReceiveFolder() const { return root / "收到的文件"; }
  // Every window uses data.db under the temp root, so StoreOffer and OfferStored see the same
  // database the window writes.
  std::unique_ptr<ChatWindow> Open(ChatConversation c) {
    c.dbPath = root / "data.db";
    ::mkdir(ReceiveFolder().c_str(), 0700);
    ChatWindowServices services{connection, session, database, prompt, clipboard, launch, u"电脑", std::u16string(),
                                nullptr, {}, {}};
    services.receiveFolder = Q(ReceiveFolder().c_str()).toStdU16String();
    const unsigned short port = files.Port();
    // The lambda captures the port by value, so it keeps working however long the window holds on
    // to it.
    services.fileServerAccess = [port] {
      FILE_SERVER_ACCESS access;
      access.host = "127.0.0.1";
      access.port = std::to_string(port);
      access.userName = "13800000000";
      access.password = "secret";
      return access;
    };
    services.transferPauses = pauses;
    auto window = std::make_unique<ChatWindow>(std::move(services), std::move(c));
    // A fixed clock makes every outgoing cmt equal "1700000000" and keeps the displayed times
    // stable.
    window->Session().SetTimeSource([] { return int64_t(1700000000); });
    return window;
  }
  // A one-to-one chat with friend 42; StoreOffer and OfferStored use the table name message_42
  // that matches this friend.
  std::unique_ptr<ChatWindow> Friend() { return Open({42, u"42", U("老王"), false, {}, "", 1}); }
  std::unique_ptr<ChatWindow> GroupOfThree() {
    // A group send with no single friend (id -1) and three members, 101, 102 and 103, in that
    // order; the group test expects the notices in this member order.
    ChatConversation c{-1, u"", U("群发: "), true, {{"zs", "g", 101}, {"ls", "g", 102}, {"ww", "g", 103}}, "", 1};
    c.group = 3;
    return Open(std::move(c));
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = root / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The message row that offered a file, in the friend's table.
  bool StoreOffer(uint32_t id) {
    const std::string sql =
        "create table message_42 (senderid, recvid, smt, cmt, id primary key, content, flag, iswho);"
        "insert into message_42 values('42','7','1700000000000','1700000000','" +
        std::to_string(id) + "','[]','false','false');";
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open((root / "data.db").c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // sqlite3_close accepts the handle even when the open failed, so the handle is released on
    // every path.
    sqlite3_close(db);
    return ok;
  }
  // Opens read-only and returns false when the table is missing (prepare fails) as well as when
  // the row is gone.
  bool OfferStored(uint32_t id) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_open_v2((root / "data.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "select 1 from message_42 where id = ?", -1, &st, nullptr) == SQLITE_OK) {
      // The id is bound as text because StoreOffer inserts it as a quoted string, and the two must
      // compare equal.
      sqlite3_bind_text(st, 1, std::to_string(id).c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found;
  }
  // The JSON of the frames that reached the messaging server.
  std::vector<Json::Value> Frames() const {
    std::vector<Json::Value> frames;
    for (const auto& frame : server.Frames()) {
      Json::Value value;
      if (ReadJson(frame.body, &value)) frames.push_back(value);
    }
    return frames;
  }
};

// A received file object as a file message carries it.
std::string FileObject(const std::string& name, size_t length, const std::string& md5, const std::string& uuid) {
  return "{\"appcode\":\"app\",\"filename\":\"" + B64(name) + "\",\"length\":\"" + std::to_string(length) +
         "\",\"md5\":\"" + md5 + "\",\"percent\":\"0\",\"uuid\":\"" + uuid + "\"}";
}

// Every posted message the window handled, with the list's first panel as it was then.
struct PostLog {
  explicit PostLog(ChatWindow* window) {
    // The log lives on the test's stack and the lambda captures it, so it must not outlive the
    // window it listens to.
    QObject::connect(window, &ChatWindow::posted, [this, window](UINT m) {
      messages.push_back(m);
      CTransferPanelList* list = window->Transfers().PanelList();
      // percentAtEvent is overwritten at each transfer event while a panel exists, so after the
      // list is gone it holds the percent from the last event that still had one.
      if (m == WM_TRANSFER_EVENT && list && !list->Model().Panels().empty())
        percentAtEvent = list->Model().Panels()[0].percent;
    });
  }
  int Count(UINT m) const { return int(std::count(messages.begin(), messages.end(), m)); }
  std::vector<UINT> messages;
  std::u16string percentAtEvent;
};

}  // namespace

class ChatTransfersTest : public QObject {
  Q_OBJECT
 private slots:
  void closeEventWithoutAListOnlyConfirmsAndKeepClearsIt();
  void uploadDoneForAnUnknownJobOnlyAsksForTheCheck();
  void uploadDoneInAGroupShowsOneLineAndSendsThreeNoticesWithOneTime();
  void offeringThroughTheButtonEndsOnTheFileServer();
  void droppedFilesAreListedAndOffered();
  void anAcceptedIncomingFileLandsInTheReceiveFolder();
  void closingWithARunningTransferAsksAndStopsIt();
  void closingTheListDropsTheStoredOfferOfAWaitingReceiveJob();
  void screenshotOfTheDockedPanelList();
};

void ChatTransfersTest::closeEventWithoutAListOnlyConfirmsAndKeepClearsIt() {
  Rig rig;
  auto window = rig.Friend();
  ChatTransfers& transfers = window->Transfers();
  const int width = window->width();
  // Event {0, 0} confirms the close, and with no list nothing is created and the window keeps its
  // width.
  transfers.OnTransferEvent({0, 0});
  QVERIFY(transfers.CloseConfirmed());
  QVERIFY(!transfers.PanelList());
  QCOMPARE(window->width(), width);
  // Event {1, 0} clears the confirmation again, still without creating a list.
  transfers.OnTransferEvent({1, 0});
  QVERIFY(!transfers.CloseConfirmed());
  QVERIFY(!transfers.PanelList());
  transfers.OnTransferEvent({7, 0});  // other values do nothing
  QVERIFY(!transfers.CloseConfirmed());
}

void ChatTransfersTest::uploadDoneForAnUnknownJobOnlyAsksForTheCheck() {
  Rig rig;
  auto window = rig.Friend();
  PostLog log(window.get());
  const QString before = window->DisplayControl()->toPlainText();
  // Upload-done (5) for job 99, which was never added, must only post the job-done check and leave
  // the display text as it was.
  window->Transfers().OnTransferEvent({5, 99});
  QTRY_COMPARE(log.Count(WM_TRANSFER_JOB_DONE), 1);
  QCOMPARE(window->DisplayControl()->toPlainText(), before);
  // Nothing went out before the marker.
  window->Session().OnSend(u"marker");
  QVERIFY(rig.server.WaitForFrames(1));
  const auto frames = rig.Frames();
  QCOMPARE(frames.size(), size_t(1));
  QCOMPARE(frames[0][0]["params"][0]["receiver"].asString(), std::string("42"));
}

void ChatTransfersTest::uploadDoneInAGroupShowsOneLineAndSendsThreeNoticesWithOneTime() {
  Rig rig;
  auto window = rig.GroupOfThree();
  PostLog log(window.get());
  FileJob job;
  job.jobId = 5;
  job.fileName = "报告.pdf";
  job.length = "10";
  job.md5 = "d41d8cd98f00b204e9800998ecf8427e";
  // The job is added as running so that the upload-done event for id 5 finds and removes it.
  job.running = true;
  QVERIFY(window->Transfers().Jobs().AddSendJob(job));
  window->Transfers().OnTransferEvent({5, 5});
  QVERIFY(window->Transfers().Jobs().SendJobs().empty());
  // Exactly one display line although three members are notified.
  QCOMPARE(window->DisplayControl()->toPlainText().count(Q("[报告.pdf] 上传完毕")), 1);
  QVERIFY(window->DisplayControl()->toPlainText().contains(Q("小明  2023/11/14 22:13:20")));
  // One notice frame per member, each with the same fixed cmt and the same decoded text.
  QVERIFY(rig.server.WaitForFrames(3));
  const auto frames = rig.Frames();
  QCOMPARE(frames.size(), size_t(3));
  const char* receivers[] = {"101", "102", "103"};
  for (size_t i = 0; i < 3; ++i) {
    const Json::Value& params = frames[i][0]["params"][0];
    QCOMPARE(params["receiver"].asString(), std::string(receivers[i]));
    QCOMPARE(params["cmt"].asString(), std::string("1700000000"));
    const std::string text = Base64Decode(params["content"][0]["value"].asString());
    QCOMPARE(QString::fromStdString(text), Q("【系统通知】：[报告.pdf] 文件上传完毕，请您及时查阅！"));
  }
  // The check follows, and with every job done the window closes the (absent) list.
  QTRY_COMPARE(log.Count(WM_TRANSFER_EVENT), 1);
  QVERIFY(window->Transfers().CloseConfirmed());
}

void ChatTransfersTest::offeringThroughTheButtonEndsOnTheFileServer() {
  Rig rig;
  const std::string bytes = Pattern(1500000);
  const std::string path = rig.WriteFile("季度报告.bin", bytes);
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  PostLog log(window.get());
  const int width = window->width();
  // Queues the file list the fake prompt returns when the send-files button opens its file dialog.
  rig.prompt.fileLists.push_back(std::vector<std::u16string>{Q(path.c_str()).toStdU16String()});
  QTest::mouseClick(window->Button(ChatWindow::kSendFiles), Qt::LeftButton);

  CTransferPanelList* list = window->Transfers().PanelList();
  QVERIFY(list);
  QVERIFY(list->isVisible());
  // The docked list widens the window.
  QVERIFY(window->width() > width);
  const int listLeft = list->geometry().left();
  // The list starts the display's left margin past the display's right edge: with the display at
  // left 10 and right 409 the list begins at 409 + 1 + 10 = 420.
  QCOMPARE(listLeft, window->DisplayControl()->geometry().right() + 1 + window->DisplayControl()->geometry().left());
  QTRY_COMPARE(list->Model().Panels().size(), size_t(1));
  QCOMPARE(list->Model().Panels()[0].name, U("季度报告.bin"));

  // The offer (fn 13) goes out from the offer thread.
  QVERIFY(rig.server.WaitForFrames(1));
  const Json::Value offer = rig.Frames()[0][0];
  QCOMPARE(offer["fn"].asInt(), 13);
  const Json::Value& file = offer["files"][0];

  // The answer mirrors the offer's md5, length and filename and adds a uuid; OnFileJobs then
  // starts the upload under that uuid.
  tagFILEMD5 answer;
  answer.md5 = file["md5"].asString();
  answer.length = file["length"].asString();
  answer.filename = file["filename"].asString();
  answer.uuid = "u-1060";
  answer.appcode = "app";
  window->OnFileJobs({answer});

  // The upload ends: the panel shows it done, the window says so and tells the friend,
  // then every job is done and the list goes.
  QTRY_VERIFY_WITH_TIMEOUT(log.Count(WM_TRANSFER_EVENT) >= 2, 30000);
  QCOMPARE(log.percentAtEvent, std::u16string(u"100%"));
  // The fake server stored every byte in order under the assigned uuid.
  QCOMPARE(rig.files.FileContents("u-1060"), bytes);
  QVERIFY(!window->Transfers().PanelList());
  // Removing the list shrinks the window back to the x where the list was placed.
  QCOMPARE(window->width(), listLeft);  // back to where the list began
  QVERIFY(window->DisplayControl()->toPlainText().contains(Q("[季度报告.bin] 上传完毕")));
  QVERIFY(rig.server.WaitForFrames(3));
  const auto frames = rig.Frames();
  // Frame 1 is the file message (content type "2") carrying the uuid; frame 2 is the text notice.
  QCOMPARE(frames[1][0]["params"][0]["content"][0]["type"].asString(), std::string("2"));
  QCOMPARE(frames[1][0]["params"][0]["content"][0]["value"]["uuid"].asString(), std::string("u-1060"));
  QCOMPARE(QString::fromStdString(Base64Decode(frames[2][0]["params"][0]["content"][0]["value"].asString())),
           Q("【系统通知】：[季度报告.bin] 文件上传完毕，请您及时查阅！"));
  window->hide();
}

void ChatTransfersTest::droppedFilesAreListedAndOffered() {
  Rig rig;
  const std::string empty = rig.WriteFile("空.txt", "");
  const std::string full = rig.WriteFile("数据.csv", "a,b\n1,2\n");
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  PostLog log(window.get());
  QMimeData data;
  // One empty and one non-empty file in a single drop, to see them handled separately.
  data.setUrls({QUrl::fromLocalFile(Q(empty.c_str())), QUrl::fromLocalFile(Q(full.c_str()))});
  QWidget* viewport = window->InputControl()->viewport();
  const QPoint at = viewport->rect().center();
  // Enter, move and drop are sent in that order as a real drag would send them; the viewport has
  // to accept the earlier events for the drop to be handled.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  QTRY_COMPARE(log.Count(WM_INPUT_FILES_DROPPED), 1);

  // The empty file is refused with a box, the other one listed and offered.
  QCOMPARE(rig.prompt.calls.size(), size_t(1));
  QVERIFY(rig.prompt.calls[0].text.find(u"0字节") != std::u16string::npos);
  CTransferPanelList* list = window->Transfers().PanelList();
  QVERIFY(list);
  QTRY_COMPARE(list->Model().Panels().size(), size_t(1));
  QCOMPARE(list->Model().Panels()[0].name, U("数据.csv"));
  QVERIFY(rig.server.WaitForFrames(1));
  QCOMPARE(rig.Frames()[0][0]["fn"].asInt(), 13);
  // Focus goes back to the input after the drop.
  QVERIFY(window->InputControl()->hasFocus());
  window->hide();
}

void ChatTransfersTest::anAcceptedIncomingFileLandsInTheReceiveFolder() {
  Rig rig;
  const std::string bytes = Pattern(2300000);
  rig.files.AddFile("u-in", bytes);
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  PostLog log(window.get());
  // The MD5 of the real bytes goes into the file object so that it matches the data the fake
  // server returns for u-in.
  BYTE digest[platform::kMd5DigestSize] = {};
  platform::Md5Digest(bytes.data(), bytes.size(), digest);
  window->Transfers().AddReceivedFile(9, FileObject("会议纪要.docx", bytes.size(), platform::Md5Text(digest), "u-in"));
  window->Transfers().ShowReceivedFiles();
  CTransferPanelList* list = window->Transfers().PanelList();
  QVERIFY(list);
  QTRY_COMPARE(list->Model().Panels().size(), size_t(1));
  // Accepting the first panel starts the download into the receive folder.
  QTest::mouseClick(list->Button(0, PanelButton::Accept), Qt::LeftButton);

  const std::string target = rig.ReceiveFolder() + "/会议纪要.docx";
  // The list closes by itself once the only job is done, which is what this waits for.
  QTRY_VERIFY_WITH_TIMEOUT(!window->Transfers().PanelList(), 30000);
  QCOMPARE(ReadAll(target), bytes);
  const QString shown = window->DisplayControl()->toPlainText();
  QVERIFY(shown.contains(Q("[会议纪要.docx] 接收完毕")));
  QVERIFY(shown.contains(Q("打开文件夹")));
  // The receiver's notice is the first frame here, since nothing else was sent in this test.
  QVERIFY(rig.server.WaitForFrames(1));
  QCOMPARE(QString::fromStdString(Base64Decode(rig.Frames()[0][0]["params"][0]["content"][0]["value"].asString())),
           Q("【系统通知】：[会议纪要.docx] 文件接收完毕，我会及时查阅！"));
  window->hide();
}

void ChatTransfersTest::closingWithARunningTransferAsksAndStopsIt() {
  Rig rig;
  // Set before Friend() because Open copies the pauses; the longer pause and small block size keep
  // the 2 MB upload running while the close is tried.
  rig.pauses.afterMessage = 20;  // long enough to be caught running
  rig.files.SetBlockSize(1000);
  const std::string path = rig.WriteFile("大文件.bin", Pattern(2000000));
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  PostLog log(window.get());
  rig.prompt.fileLists.push_back(std::vector<std::u16string>{Q(path.c_str()).toStdU16String()});
  QTest::mouseClick(window->Button(ChatWindow::kSendFiles), Qt::LeftButton);
  QVERIFY(rig.server.WaitForFrames(1));
  const Json::Value file = rig.Frames()[0][0]["files"][0];
  tagFILEMD5 answer;
  answer.md5 = file["md5"].asString();
  answer.length = file["length"].asString();
  answer.filename = file["filename"].asString();
  answer.uuid = "u-big";
  window->OnFileJobs({answer});
  // Waiting for the first received bytes makes sure the close below meets a running transfer.
  QTRY_VERIFY_WITH_TIMEOUT(rig.files.BytesReceived("u-big") > 0, 20000);

  // No: the window stays and the upload goes on.
  rig.prompt.buttons = {platform::ui::IDNO};
  window->close();
  QCOMPARE(rig.prompt.calls.back().kind, std::string("message"));
  QVERIFY(rig.prompt.calls.back().text.find(u"是否要关闭窗口") != std::u16string::npos);
  QVERIFY(!window->Transfers().CloseConfirmed());
  QCOMPARE(window->Transfers().Jobs().SendJobs().size(), size_t(1));
  QVERIFY(window->Transfers().Jobs().SendJobs()[0].running);

  // Yes: every transfer stops and the window closes.
  rig.prompt.buttons = {platform::ui::IDYES};
  window->close();
  QVERIFY(window->Transfers().CloseConfirmed());
  QVERIFY(window->Transfers().Jobs().SendJobs().empty());
  QVERIFY(!window->Transfers().PanelList());
  const size_t received = rig.files.BytesReceived("u-big");
  // Fewer than all 2,000,000 bytes arrived, so the upload was stopped, not finished.
  QVERIFY(received < 2000000);
  // The close was confirmed, so the window deletes itself; the unique_ptr gives it up to a
  // QPointer, which only watches for that deletion so the pointer is not deleted twice.
  QPointer<ChatWindow> watch(window.release());  // the posted close deletes it
  QTRY_VERIFY(watch.isNull());
}

void ChatTransfersTest::closingTheListDropsTheStoredOfferOfAWaitingReceiveJob() {
  Rig rig;
  // The row must exist before the window opens, and its id 9 matches the message id given to
  // AddReceivedFile below.
  QVERIFY(rig.StoreOffer(9));
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  window->Transfers().AddReceivedFile(9, FileObject("照片.jpg", 100, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "u-9"));
  QVERIFY(window->Session().Conversation().friendId == 42);
  // Receive jobs are looked up by the file's MD5 text.
  QVERIFY(window->Transfers().HasReceiveJob("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  window->Transfers().ShowReceivedFiles();
  CTransferPanelList* list = window->Transfers().PanelList();
  QVERIFY(list);
  QVERIFY(rig.OfferStored(9));
  rig.prompt.buttons = {platform::ui::IDYES};
  // Answering Yes to the list's own question confirms the close, drops the waiting receive job and
  // deletes its offer row from message_42.
  list->close();  // the list's own close asks the question
  QVERIFY(window->Transfers().CloseConfirmed());
  QVERIFY(!window->Transfers().PanelList());
  QVERIFY(window->Transfers().Jobs().ReceiveJobs().empty());
  QVERIFY(!rig.OfferStored(9));
}

void ChatTransfersTest::screenshotOfTheDockedPanelList() {
  Rig rig;
  const std::string first = rig.WriteFile("项目计划书（终稿）.docx", Pattern(123456));
  const std::string second = rig.WriteFile("年终总结-市场部.xlsx", Pattern(2345678));
  auto window = rig.Friend();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  window->Display().AppendMessage(1700000000, U("文件发给你了，请查收。"), U("小明"));
  rig.prompt.fileLists.push_back(
      std::vector<std::u16string>{Q(first.c_str()).toStdU16String(), Q(second.c_str()).toStdU16String()});
  QTest::mouseClick(window->Button(ChatWindow::kSendFiles), Qt::LeftButton);
  // The third panel is a receive job, added after the two offered files, so it is listed last.
  window->Transfers().AddReceivedFile(11, FileObject("设计稿_v3.psd", 52428800, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "u-p"));
  window->Transfers().ShowReceivedFiles();
  CTransferPanelList* list = window->Transfers().PanelList();
  QVERIFY(list);
  QTRY_COMPARE(list->Model().Panels().size(), size_t(3));
  QVERIFY(list->Model().Panels()[2].receive);
  QCOMPARE(list->Title(2)->text(), Q("接收文件："));
  // The docked list fits inside the window and does not reach below the send button.
  QVERIFY(list->geometry().right() < window->width());
  QVERIFY(list->geometry().bottom() <= window->Button(ChatWindow::kSend)->geometry().bottom());
  // Delivers the posted layout requests of the new panels before the screenshot is taken.
  QApplication::sendPostedEvents();  // the new panels' layouts
  QApplication::processEvents();
  std::string why;
  // why receives the reason when the screenshot cannot be saved, and QVERIFY2 reports it.
  QVERIFY2(testing_support::SaveScreenshot(window.get(), "chat_window_transfer_panels", &why), why.c_str());
  window->hide();
}

int main(int argc, char** argv) {
  // Widgets need a QApplication; qExec then runs each private slot of the test object in
  // declaration order.
  QApplication app(argc, argv);
  ChatTransfersTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "chat_transfers_qtest.moc"
