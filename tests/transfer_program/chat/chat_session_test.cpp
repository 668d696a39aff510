// The chat window's conversation logic: display texts, link targets, the send key, sending
// to the fake messaging server and the received and unread messages in data.db.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/text/base64.h"
#include "platform/reg/registry.h"
#include "tests/fakes/fake_messaging_server.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/chat/chat_display.h"
#include "transfer_program/chat/chat_session.h"
#include "transfer_program/chat/send_key.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

using testing_support::FakeMessagingServer;

// Converts display and title texts to UTF-8, so failures print readable text and results compare
// with UTF-8 literals.
std::string U8(const std::u16string& text) { return WideToUtf8(text); }

// The display as lines "msg <seconds>|<name>|<text>", "error <text>", "separator r|u", "unread".
class RecordingDisplay : public IChatDisplay {
 public:
  // Each display call adds one line in call order, so a test checks the whole sequence against a
  // single vector.
  std::vector<std::string> lines;
  void AppendMessage(int64_t seconds, const std::u16string& text, const std::u16string& name) override {
    lines.push_back("msg " + std::to_string(seconds) + "|" + U8(name) + "|" + U8(text));
  }
  void ShowNetworkError(const std::u16string& text) override { lines.push_back("error " + U8(text)); }
  void AppendSeparatorLine(bool recent) override { lines.push_back(recent ? "separator r" : "separator u"); }
  void SetUnreadShown() override { lines.push_back("unread"); }
};

class RecordingHost : public IChatWindowHost {
 public:
  // Host calls as short strings in call order; the public flags answer the transfer-list
  // questions, and jobMd5s names the file md5s that already have a receive job.
  std::vector<std::string> calls;
  std::set<std::string> jobMd5s;
  void MessageBox(const std::u16string& text) override { calls.push_back("box " + U8(text)); }
  bool transferListInUse = false;
  bool transferListAgrees = true;
  void Post(const PackedMessage& packed) override {
    const UINT message = packed.msg;
    // The clear-input message is recorded as "clear"; any other post keeps its message number and
    // wParam.
    calls.push_back(message == WM_CHAT_CLEAR_INPUT
                        ? "clear"
                        : "post " + std::to_string(message) + "," + std::to_string(packed.wParam));
  }
  void RequestRoamingPage(int32_t count, int32_t page) override {
    calls.push_back("roaming " + std::to_string(count) + "," + std::to_string(page));
  }
  bool TransferListInUse() override { return transferListInUse; }
  bool CloseTransferList() override {
    calls.push_back("close list?");
    return transferListAgrees;
  }
  void ClearTransferLists() override { calls.push_back("clear lists"); }
  void ClearFileLists() override { calls.push_back("clearfiles"); }
  bool HasReceiveJobWithMd5(const std::string& md5) override { return jobMd5s.count(md5) != 0; }
  void AddReceivedFile(uint32_t id, const std::string& value) override {
    calls.push_back("file " + std::to_string(id) + " " + value.substr(0, value.size() - 1));
  }
  void ShowReceivedFiles() override { calls.push_back("showfiles"); }
};

// Rows of a table as "col|col|...".
std::vector<std::string> Rows(const std::string& db, const std::string& table) {
  // Opens the database read-only and renders each cell as text: an empty string stays empty
  // between the bars, while SQL NULL prints as NULL. A database that cannot be opened gives no
  // rows.
  std::vector<std::string> rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // The name is quoted so that a table such as message_-1, with its minus sign, parses as one
  // identifier.
  std::string sql = "select * from \"";
  sql += table;
  sql += "\"";
  // A missing table fails to prepare, which leaves the result empty.
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        if (i) row += "|";
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(handle);
  return rows;
}

// Opens read-write, so sqlite creates data.db when it is absent, and runs several statements in
// one call; an SQL error fails the test with sqlite's own message.
void Exec(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(handle);
}

std::string B64(const std::string& text) { return Base64Encode(text.data(), text.size()); }

// The process time zone as UTC for the life of the object.
class ScopedUtc {
 public:
  // TZ is set to UTC and tzset rereads it, so formatted times do not depend on the machine's zone;
  // the destructor puts back the earlier TZ, or unsets it.
  ScopedUtc() {
    const char* tz = std::getenv("TZ");
    m_had = tz != nullptr;
    if (tz) m_previous = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~ScopedUtc() {
    if (m_had) setenv("TZ", m_previous.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_previous;
};

TEST(ChatDisplayText, BodyLines) {
  // Lines split at \n, and a \r just before a \n is dropped. A trailing line break adds no empty
  // line, but a blank line in the middle stays. A lone \r is kept as text, and an empty body gives
  // no lines.
  struct Case {
    std::u16string text;
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"", {}},
      {u"a\n", {u"a"}},
      {u"a\nb", {u"a", u"b"}},
      {u"a\r\nb\nc\r\n\r\nd", {u"a", u"b", u"c", u"", u"d"}},
      {u"a\n\n", {u"a", u""}},
      {u"\r", {u"\r"}},
      {u"中文\r\n", {u"中文"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitBodyLines(c.text), c.lines) << U8(c.text);
}

TEST(ChatDisplayText, TimesAndStoredTexts) {
  ScopedUtc utc;
  // With UTC fixed, the second 1700000000 always formats to the same text; INT64_MAX gives "--".
  EXPECT_EQ(U8(FormatMessageTime(1700000000)), "2023/11/14 22:13:20");
  EXPECT_EQ(U8(FormatMessageTime(INT64_MAX)), "--");
  // A 13-digit millisecond stamp such as 1700000000123 comes back as the second 1700000000, while
  // "17" stays 17; an empty string gives 0 and a minus sign is kept.
  EXPECT_EQ(SmtSeconds("1700000000123"), 1700000000);
  EXPECT_EQ(SmtSeconds("17"), 17);
  EXPECT_EQ(SmtSeconds(""), 0);
  EXPECT_EQ(SmtSeconds("-12"), -12);
  // For type 2 the text depends on whether the second and third arguments match (42, 42) or differ
  // (7, 42); type 1 passes the text through unchanged.
  EXPECT_EQ(U8(RecentMessageText(u"a.txt", 42, 42, 2)), "对方给您传了文件：[a.txt]");
  EXPECT_EQ(U8(RecentMessageText(u"a.txt", 7, 42, 2)), "给对方传了文件：[a.txt]");
  EXPECT_EQ(U8(RecentMessageText(u"hi", 42, 42, 1)), "hi");
}

TEST(ChatDisplayText, LinkTargets) {
  testing_support::TempRoot root;
  const std::string file = root / "plain";
  std::ofstream(file) << "x";
  // A web link opens only an http or https URL, in either letter case, with something after the
  // scheme. A folder link opens only a directory that exists; a plain file, a missing path, a
  // relative name, an empty text or a URL do nothing, and so does the unknown kind 7.
  struct Case {
    LinkKind kind;
    std::string path;
    LinkAction action;
  } cases[] = {
      {LinkKind::Web, "http://example.com/a", LinkAction::OpenUrl},
      {LinkKind::Web, "HTTPS://example.com", LinkAction::OpenUrl},
      {LinkKind::Web, "https://", LinkAction::Nothing},
      {LinkKind::Web, "file:///etc", LinkAction::Nothing},
      {LinkKind::Web, "javascript:alert(1)", LinkAction::Nothing},
      {LinkKind::Web, root.Path(), LinkAction::Nothing},
      {LinkKind::Folder, root.Path(), LinkAction::OpenFolder},
      {LinkKind::Folder, file, LinkAction::Nothing},
      {LinkKind::Folder, root / "missing", LinkAction::Nothing},
      {LinkKind::Folder, "relative", LinkAction::Nothing},
      {LinkKind::Folder, "", LinkAction::Nothing},
      {LinkKind::Folder, "http://example.com", LinkAction::Nothing},
      {LinkKind(7), root.Path(), LinkAction::Nothing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideLinkAction({c.kind, Utf8ToWide(c.path)}), c.action) << int(c.kind) << " " << c.path;
}

// --- the send key

TEST(SendKey, RegistryValue) {
  constexpr char16_t kInputKey[] = u"Software\\IM\\Settings\\Input";
  // Each row is a registry state with what LoadSendKey and ReadSendKey give for it. A missing key
  // counts as Enter, and so do 1 and 257; 0, 256 and a key with no value give Ctrl+Enter.
  struct Case {
    const char* name;
    bool key;
    bool value;
    DWORD type;
    int32_t loaded;
    bool read;
  } cases[] = {
      {"no key", false, false, 0, kSendKeyEnter, true},
      {"0", true, true, 0, kSendKeyCtrlEnter, false},
      {"1", true, true, 1, kSendKeyEnter, true},
      {"256", true, true, 256, kSendKeyCtrlEnter, false},
      {"257", true, true, 257, kSendKeyEnter, true},
      {"key without value", true, false, 0, kSendKeyCtrlEnter, false},
  };
  for (const Case& c : cases) {
    testing_support::TempRoot root;
    platform::RegistryKey key;
    if (c.key) {
      ASSERT_EQ(platform::RegistryKey::CurrentUser().Create(kInputKey, platform::KEY_ALL_ACCESS, &key), 0);
      if (c.value) key.SetDWord(kSendKeyValue, c.type);
    }
    EXPECT_EQ(LoadSendKey(), c.loaded) << c.name;
    EXPECT_EQ(ReadSendKey(), c.read) << c.name;  // after the load: a missing key now holds 1
    // Reads back the value that LoadSendKey wrote for a missing key, raw, as four bytes with its
    // type.
    if (!c.key) {
      ASSERT_EQ(platform::RegistryKey::CurrentUser().Open(kInputKey, platform::KEY_READ, &key), 0);
      DWORD type = 0, data = 0, size = 4;
      ASSERT_EQ(key.QueryValue(kSendKeyValue, &type, reinterpret_cast<BYTE*>(&data), &size), 0);
      EXPECT_EQ(type, platform::REG_DWORD);
      EXPECT_EQ(data, 1u);
    }
  }
  // WriteSendKey then round-trips through both ReadSendKey and LoadSendKey.
  testing_support::TempRoot root;
  WriteSendKey(0);
  EXPECT_FALSE(ReadSendKey());
  EXPECT_EQ(LoadSendKey(), kSendKeyCtrlEnter);
  WriteSendKey(1);
  EXPECT_TRUE(ReadSendKey());
}

TEST(SendKey, KeyRule) {
  // A press sends only when an input box exists and has focus, the key is Return and no send is
  // running. Mode 1 sends with or without Ctrl, mode 0 needs Ctrl, and 256 behaves like mode 1.
  struct Case {
    int32_t mode;
    bool sending, input, ret, ctrl, focus, sends;
  } cases[] = {
      {1, false, true, true, false, true, true},    // Enter
      {1, false, true, true, true, true, true},     // Ctrl+Enter in Enter mode
      {1, false, true, true, false, false, false},  // focus on the display or a button
      {1, true, true, true, false, true, false},    // a send runs
      {1, false, false, true, false, true, false},  // no input box
      {1, false, true, false, false, true, false},  // another key
      {0, false, true, true, false, true, false},   // plain Enter makes a line
      {0, false, true, true, true, true, true},     // Ctrl+Enter
      {0, false, true, true, true, false, false},
      {0, true, true, true, true, true, false},
      {256, false, true, true, false, true, true},  // the window keeps what it loaded
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSendKeyPress(c.mode, c.sending, c.input, {c.ret, c.ctrl, c.focus}), c.sends)
        << c.mode << c.sending << c.input << c.ret << c.ctrl << c.focus;
}

// --- sending and receiving

class ChatSessionTest : public ::testing::Test {
 protected:
  // The endpoint takes the fake server's port before anything connects; own user id 7 is the
  // sender id that stored rows carry.
  ChatSessionTest() : m_endpoint(m_server.Port()) { m_session.SetOwnUserId("7"); }
  ~ChatSessionTest() override {
    m_connection.tcp_close();
    m_server.Stop();
  }

  std::unique_ptr<ChatSession> Make(ChatConversation c) {
    // Every session writes to data.db in the test's root, whatever dbPath the conversation
    // brought.
    c.dbPath = m_root / "data.db";
    auto chat = std::make_unique<ChatSession>(m_connection, m_session, m_database, m_display, m_host, c);
    // A fixed clock of 1700000000 seconds makes the cmt in frames, rows and display lines
    // predictable.
    chat->SetTimeSource([] { return int64_t(1700000000); });
    return chat;
  }
  std::unique_ptr<ChatSession> Friend42() { return Make({42, u"42", u"老王", false, {}, ""}); }
  std::string Db() const { return m_root / "data.db"; }

  testing_support::TempRoot m_root;
  FakeMessagingServer m_server;
  messaging_test::ScopedMessagingEndpoint m_endpoint;
  CImServerConnection m_connection;
  MessagingSession m_session;
  CMessageDatabase m_database;
  RecordingDisplay m_display;
  RecordingHost m_host;
};

TEST_F(ChatSessionTest, TextToAFriendIsOneGoldenFrameAndAStoredRow) {
  messaging_test::ConnectTo(m_connection);
  ASSERT_TRUE(m_connection.Connected());
  m_session.SetOwnNickname(u"我");
  auto chat = Friend42();
  chat->OnSend(u"abc");
  // Waits for 107 bytes, 8 more than the 99-byte body, then compares everything received with the
  // framed body.
  ASSERT_TRUE(m_server.WaitForReceived(107));
  const std::string body =
      R"([{"fn":3,"params":[{"cmt":"1700000000","content":[{"type":"1","value":"YWJj"}],"receiver":"42"}]}])"
      "\n";
  ASSERT_EQ(body.size(), 99u);
  EXPECT_EQ(m_server.Received(), FakeMessagingServer::Frame(body));
  EXPECT_EQ(m_display.lines, (std::vector<std::string>{"msg 1700000000|我|abc"}));
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"clear"}));
  // Sending stays true after a send until ClearInput runs, the call the host was asked for with
  // "clear".
  EXPECT_TRUE(chat->Sending());
  chat->ClearInput();
  EXPECT_FALSE(chat->Sending());
  // Columns are sender 7, receiver 42, an empty smt, the cmt, id 0, the content array, flag false
  // and iswho true.
  EXPECT_EQ(Rows(Db(), "message_42"),
            (std::vector<std::string>{"7|42||1700000000|0|[{\"type\":\"1\",\"value\":\"YWJj\"}]\n|false|true"}));
}

TEST_F(ChatSessionTest, TitlesForZeroOneAndFiveReceivers) {
  ChatConversation c{-1, u"", u"群发: ", true, {}, ""};
  // With no members the title ends in a fixed placeholder. One member still gets ", ...", and five
  // members show only the first two names.
  EXPECT_EQ(U8(ChatWindowTitle(c)), "群发:  无");
  c.members = {{"张三", "同事", 1}};
  EXPECT_EQ(U8(ChatWindowTitle(c)), "群发: 张三, ...");
  for (uint32_t i = 2; i <= 5; ++i) c.members.push_back({"u" + std::to_string(i), "g", i});
  EXPECT_EQ(U8(ChatWindowTitle(c)), "群发: 张三, u2, ...");
  EXPECT_EQ(U8(ChatWindowTitle({42, u"42", u"老王", false, {}, ""})), "老王");
}

TEST_F(ChatSessionTest, StartFetchesTheFirstMessagesOrWritesTheGroupHeader) {
  ChatConversation first{42, u"42", u"老王", false, {}, ""};
  first.isRead = 0;
  auto chat = Make(first);
  // Start hands the fallback nickname to the session and marks an unread conversation as read; a
  // later session's Start leaves the nickname alone.
  chat->Start(u"我的电脑");
  EXPECT_EQ(U8(m_session.OwnNickname()), "我的电脑");  // the fallback goes through the session
  EXPECT_EQ(chat->Conversation().isRead, 1);
  auto second = Friend42();
  second->Start(u"other");
  EXPECT_EQ(U8(m_session.OwnNickname()), "我的电脑");
  // Across all four starts, the host sees one roaming request for 5 messages at page 0 and one
  // load-unread post; the group conversations write display lines instead.
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"roaming 5,0", "post " + std::to_string(WM_CHAT_LOAD_UNREAD) + ",0"}));

  auto group = Make({-1, u"", u"群发: ", true, {}, ""});
  EXPECT_TRUE(group->NoReceivers());
  group->Start(u"x");
  auto two = Make({-1, u"", u"群发: ", true, {{"张三", "同事", 1}, {"b", "g", 2}}, ""});
  EXPECT_FALSE(two->NoReceivers());
  two->Start(u"x");
  // A group header lists each member's name and group on its own line, or a fixed line when the
  // group has no members.
  EXPECT_EQ(m_display.lines, (std::vector<std::string>{"msg 1700000000|我的电脑|.群发对象：\n 对象为空\n",
                                                       "msg 1700000000|我的电脑|.群发对象：\n 张三  同事\n b  g\n"}));
}

TEST_F(ChatSessionTest, ClosingClearsTheMailFlagAndAsksTheTransferList) {
  // The row for friend 42 starts with mail '1'; OnClose sets it to 0.
  Exec(Db(), "create table im_users (localid, localmt, locallt, localname, friendid, nickname, mt, mail, online,"
             " groupid, groupname); insert into im_users values('7','','','','42','','','1','','1','g');");
  auto chat = Friend42();
  EXPECT_TRUE(chat->OnClose());
  EXPECT_EQ(Rows(Db(), "im_users")[0], "7||||42|||0||1|g");
  m_host.transferListInUse = true;
  m_host.transferListAgrees = false;  // No
  // While the transfer list is in use, the host is asked first, and a refusal keeps the window
  // open without posting anything.
  EXPECT_FALSE(chat->OnClose());
  m_host.transferListAgrees = true;  // Yes
  EXPECT_TRUE(chat->OnClose());
  // The first close clears the lists because none is in use; later closes ask instead, and only
  // the agreed one posts 16 again.
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"clear lists", "post 16,0", "close list?", "close list?", "post 16,0"}));
}

TEST_F(ChatSessionTest, EmptyTextOnlyTellsTheUser) {
  auto chat = Friend42();
  chat->OnSend(u"");
  // An empty text shows a message box and still asks to clear the input, but adds no display line.
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"box 不能发空的内容", "clear"}));
  EXPECT_TRUE(m_display.lines.empty());
  EXPECT_TRUE(chat->Sending());
}

TEST_F(ChatSessionTest, CmtIsTheLowThirtyTwoBitsSigned) {
  // 0x180000000 keeps its low 32 bits, 0x80000000, which read as a signed 32-bit number is
  // -2147483648.
  const std::string json = ChatSession::TextMessageJson(int64_t(0x180000000), "a", "1");
  EXPECT_NE(json.find("\"cmt\":\"-2147483648\""), std::string::npos) << json;
}

TEST_F(ChatSessionTest, GroupSendWritesOneFramePerReceiverAndKeepsTheLastRow) {
  messaging_test::ConnectTo(m_connection);
  // Receiver 4000000000 lies above the signed 32-bit range and must still be written in full.
  auto chat = Make({-1, u"", u"群发: ", true, {{"a", "g", 5}, {"b", "g", 6}, {"c", "g", 4000000000u}}, ""});
  chat->OnSend(u"多行\r\n文本");
  ASSERT_TRUE(m_server.WaitForFrames(3));
  const auto frames = m_server.Frames();
  const std::string value = B64("多行\r\n文本");
  const char* receivers[] = {"5", "6", "4000000000"};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(frames[i].body, ChatSession::TextMessageJson(1700000000, "多行\r\n文本", receivers[i]));
  EXPECT_NE(frames[0].body.find(value), std::string::npos);
  // All receivers share the table message_-1, and only the row of the last receiver, 4000000000,
  // remains.
  EXPECT_EQ(Rows(Db(), "message_-1"),
            (std::vector<std::string>{"7|4000000000||1700000000|0|[{\"type\":\"1\",\"value\":\"" + value +
                                      "\"}]\n|false|true"}));
}

TEST_F(ChatSessionTest, AFailedWriteShowsOneLineAndStoresNothing) {
  auto chat = Friend42();  // not connected: the first write fails
  chat->OnSend(u"abc");
  // The text is shown before the write, with an empty name because no own nickname was set,
  // followed by exactly one error line.
  EXPECT_EQ(m_display.lines, (std::vector<std::string>{"msg 1700000000||abc", "error 网络断开，发送失败"}));
  EXPECT_FALSE(chat->LastSendSucceeded());
  EXPECT_TRUE(Rows(Db(), "message_42").empty());
  messaging_test::ConnectTo(m_connection);
  // Once connected, the same session sends and stores again.
  chat->OnSend(u"def");
  EXPECT_TRUE(chat->LastSendSucceeded());
  EXPECT_EQ(Rows(Db(), "message_42").size(), 1u);
}

// The confirmation the receive thread runs for a fn 3 acknowledgement.
void Acknowledge(CMessageDatabase& database, const std::string& db, const std::string& table, const std::string& cmt,
                 const std::string& smt, const std::string& id) {
  // Opens its own unit on data.db and confirms only when the table exists, so a missing table is
  // left untouched.
  DbUnit unit(database, db);
  ASSERT_TRUE(unit.IsOpen());
  bool exists = false;
  if (unit->TableExists(table, &exists) == 0 && exists) unit->ConfirmSentMessage(table, smt, cmt, id);
}

TEST_F(ChatSessionTest, AnAcknowledgementHandledBeforeTheWriteReturnsConfirmsTheRow) {
  messaging_test::ConnectTo(m_connection);
  const std::string content = "[{\"type\":\"1\",\"value\":\"YWJj\"}]\n";
  struct Case {
    ChatConversation conversation;
    std::string table;
    std::vector<std::string> receivers;
  };
  const Case cases[] = {{{42, u"42", u"老王", false, {}, ""}, "message_42", {"42"}},
                        {{-1, u"", u"群发: ", true, {{"a", "g", 5}, {"b", "g", 6}}, ""}, "message_-1", {"5", "6"}}};
  for (const Case& c : cases) {
    auto chat = Make(c.conversation);
    int acks = 0;
    // The server's answer is read and handled while the frame is still going out.
    chat->SetFrameWriter([&](const std::string& json) {
      // Once the frame is written, the n-th acknowledgement is applied before the writer returns,
      // with smt 500n and id 900+n.
      const int result = m_connection.WriteFrame(json, SlowWrite::StopsFrame);
      ++acks;
      Acknowledge(m_database, Db(), c.table, "1700000000", "500" + std::to_string(acks), std::to_string(900 + acks));
      return result;
    });
    chat->OnSend(u"abc");
    EXPECT_TRUE(chat->LastSendSucceeded());
    std::vector<std::string> confirmed;
    // The n-th receiver's row holds smt 500n and id 900+n and is confirmed with flag true; for
    // example, the group's second row is 7|6|5002|1700000000|902|...|true|true.
    for (size_t i = 0; i < c.receivers.size(); ++i)
      confirmed.push_back("7|" + c.receivers[i] + "|500" + std::to_string(i + 1) + "|1700000000|" +
                          std::to_string(901 + i) + "|" + content + "|true|true");
    EXPECT_EQ(Rows(Db(), c.table), confirmed) << c.table;
  }
}

TEST_F(ChatSessionTest, AFailedWriteRemovesItsRowAndPutsBackTheUnconfirmedOneItReplaced) {
  const std::string earlier = "7|42||1699999999|0|[]\n|false|true";  // sent, its acknowledgement still to come
  struct Case {
    int result;
    const char* line;
  };
  // Results -1 and -2 each lead to their own error line.
  const Case cases[] = {{-1, "error 网络断开，发送失败"}, {-2, "error 网络信号很差，发送超时"}};
  for (const Case& c : cases) {
    // Each case rebuilds message_42 with one unconfirmed row at id 0, the same id the new send's
    // row takes.
    Exec(Db(),
         "drop table if exists message_42; create table message_42 (senderid, recvid, smt, cmt, id primary key,"
         " content, flag, iswho); insert into message_42 values('7','42','','1699999999','0','[]\n','false','true');");
    m_display.lines.clear();
    auto chat = Friend42();
    chat->SetFrameWriter([&](const std::string&) {
      EXPECT_EQ(Rows(Db(), "message_42").size(), 1u);  // the new row stands in for the earlier one
      EXPECT_NE(Rows(Db(), "message_42")[0], earlier);
      return c.result;
    });
    chat->OnSend(u"abc");
    EXPECT_EQ(m_display.lines, (std::vector<std::string>{"msg 1700000000||abc", c.line}));
    EXPECT_FALSE(chat->LastSendSucceeded());
    // Whatever the result code, the table ends with exactly the earlier row, unchanged.
    EXPECT_EQ(Rows(Db(), "message_42"), std::vector<std::string>{earlier}) << c.result;
  }

  // A group send whose last frame fails keeps the row of the frame before it (the same cmt).
  auto group = Make({-1, u"", u"群发: ", true, {{"a", "g", 5}, {"b", "g", 6}}, ""});
  int frames = 0;
  group->SetFrameWriter([&](const std::string&) { return ++frames == 2 ? -1 : 0; });
  group->OnSend(u"abc");
  EXPECT_EQ(Rows(Db(), "message_-1"),
            std::vector<std::string>{"7|5||1700000000|0|[{\"type\":\"1\",\"value\":\"YWJj\"}]\n|false|true"});
}

TEST_F(ChatSessionTest, StoredValuesAreBoundAndMarkByIdTakesOnlyReceivedRows) {
  auto chat = Friend42();
  // The smt holds quotes and a statement separator, and finding it verbatim in the single stored
  // row shows the values are bound; the trailing array elements add no rows.
  chat->StoreSentMessage(R"([{"fn":3,"params":[{"cmt":"1","smt":"x'); drop table t;--","receiver":"42",)"
                         R"("content":[{"type":"2","value":{"filename":"it's"}}]}]},5,{"params":7}])");
  const auto rows = Rows(Db(), "message_42");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("x'); drop table t;--"), std::string::npos);
  Exec(Db(), "insert into message_42 values('42','7','1','1','900','[]','false','false');"
             "insert into message_42 values('7','42','1','2','901','[]','false','true');");
  // Only the received row (sender 42, id 900) turns flag true; own row 901 stays false, and friend
  // 43 has no table at all.
  chat->MarkMessageReadById(42, 900);
  chat->MarkMessageReadById(42, 901);
  chat->MarkMessageReadById(43, 900);  // no such table: nothing
  EXPECT_EQ(Rows(Db(), "message_42")[1], "42|7|1|1|900|[]|true|false");
  EXPECT_EQ(Rows(Db(), "message_42")[2], "7|42|1|2|901|[]|false|true");
}

std::string TextItem(const std::string& text, const std::string& type = "1") {
  return R"({"type":")" + type + R"(","value":")" + B64(text) + R"("})";
}
std::string FileItem(const std::string& name, const std::string& md5) {
  // A file item carries its md5, a base64 file name and a size; the md5 decides whether the host
  // already has a receive job for it.
  return R"({"type":"2","value":{"md5":")" + md5 + R"(","filename":")" + B64(name) + R"(","size":"3"}})";
}

TEST_F(ChatSessionTest, IncomingMessageShowsEachTextItemAndMarksItsRow) {
  Exec(Db(), "create table message_42 (senderid, recvid, smt, cmt, id primary key, content, flag, iswho);"
             "insert into message_42 values('42','7','1700000000999','1','77','x','false','false');");
  auto chat = Friend42();
  m_host.jobMd5s.insert("known");
  // The items are two texts, a file with a known md5, a new file, a text typed "01", an item with
  // a numeric type and a bare string.
  chat->ShowIncomingMessage("1700000000999",
                            "[" + TextItem("你好") + "," + TextItem("b") + "," + FileItem("a.txt", "known") + "," +
                                FileItem("新.txt", "new") + "," + TextItem("x", "01") + R"(,{"type":1},"s"])",
                            "77");
  // Both texts show, the known file shows nothing and the new file shows its name; the fourth line
  // has an empty text.
  EXPECT_EQ(m_display.lines, (std::vector<std::string>{"msg 1700000000|老王|你好", "msg 1700000000|老王|b",
                                                       "msg 1700000000|老王|对方给您传了文件：[新.txt]",
                                                       "msg 1700000000|老王|"}));
  ASSERT_EQ(m_host.calls.size(), 3u);
  EXPECT_EQ(m_host.calls[0], "clearfiles");
  // Only the new file is handed to the host, under message id 77, between clearing and showing the
  // file list.
  EXPECT_EQ(m_host.calls[1].substr(0, 8), "file 77 ");
  EXPECT_NE(m_host.calls[1].find("\"md5\":\"new\""), std::string::npos);
  EXPECT_EQ(m_host.calls[2], "showfiles");
  // The row with smt 1700000000999 and id 77 is marked read.
  EXPECT_EQ(Rows(Db(), "message_42"), (std::vector<std::string>{"42|7|1700000000999|1|77|x|true|false"}));

  m_display.lines.clear();
  // Content that is not a JSON array shows nothing.
  for (const char* content : {"not json", "{}", "null"}) chat->ShowIncomingMessage("1", content, "77");
  EXPECT_TRUE(m_display.lines.empty());
}

TEST_F(ChatSessionTest, UnreadRowsAreShownMarkedAndTheirFilesPresentedPerRow) {
  auto chat = Friend42();
  chat->LoadUnreadMessages();  // no table: nothing
  EXPECT_TRUE(m_display.lines.empty());
  Exec(Db(), "create table message_42 (senderid, recvid, smt, cmt, id primary key, content, flag, iswho);");
  // Inserts an incoming row from 42 with the given id and content; the text NULL is inserted as
  // SQL NULL rather than as a string.
  auto row = [&](const char* id, const std::string& content, const char* flag = "false", const char* who = "false") {
    Exec(Db(), "insert into message_42 values('42','7','1700000001000','1','" + std::string(id) + "'," +
                   (content == "NULL" ? content : "'" + content + "'") + ",'" + flag + "','" + who + "');");
  };
  row("1", "[" + TextItem("a") + "," + TextItem("b", "01") + "]");
  row("2", "[]");
  row("3", "NULL");
  row("4", "[" + FileItem("f1", "m1") + "]");
  row("5", "[" + FileItem("f2", "m2") + "," + TextItem("after") + "]");
  row("6", "[" + TextItem("read") + "]", "true");
  row("7", "[" + TextItem("mine") + "]", "false", "true");
  row("8", "broken");
  chat->LoadUnreadMessages();
  // Row 6 (already read) and row 7 (sent by the own user) are not shown, and row 3 with NULL
  // content shows nothing. Every other row begins with an unread line, and its seconds come from
  // the millisecond smt.
  EXPECT_EQ(m_display.lines,
            (std::vector<std::string>{"unread", "msg 1700000001|老王|a", "msg 1700000001|老王|b", "unread", "unread",
                                      "msg 1700000001|老王|对方给您传了文件：[f1]", "unread",
                                      "msg 1700000001|老王|对方给您传了文件：[f2]", "msg 1700000001|老王|after",
                                      "unread"}));
  std::vector<std::string> calls;
  // Cuts a "file <id> <value>" call down to "file <id>" when its last space sits at index 6, as
  // for a one-digit id and a value without spaces; other calls stay whole.
  for (const std::string& call : m_host.calls) calls.push_back(call.substr(0, call.rfind(' ') == 6 ? 6 : call.size()));
  EXPECT_EQ(calls, (std::vector<std::string>{"clearfiles", "clearfiles", "clearfiles", "file 4", "showfiles",
                                             "clearfiles", "file 5", "showfiles", "showfiles", "clearfiles"}));
  const auto rows = Rows(Db(), "message_42");
  EXPECT_EQ(rows[0].substr(rows[0].size() - 11), "|true|false");  // text items mark the row
  EXPECT_EQ(rows[3].substr(rows[3].size() - 12), "|false|false");  // a file item alone leaves it unread
  EXPECT_EQ(rows[2], "42|7|1700000001000|1|3|NULL|false|false");

  // Rows 2, 4 and 8 are still unread; a file whose receive job exists shows nothing again.
  m_display.lines.clear();
  m_host.jobMd5s = {"m1", "m2"};
  chat->LoadUnreadMessages();
  EXPECT_EQ(m_display.lines, (std::vector<std::string>{"unread", "unread", "unread"}));
}

TEST_F(ChatSessionTest, DeleteStoredMessageRemovesTheRowOfItsOwnTable) {
  Exec(Db(), "create table message_42 (senderid, recvid, smt, cmt, id primary key, content, flag, iswho);"
             "insert into message_42 values('42','7','1','1','4294967295','[]','false','false');"
             "insert into message_42 values('42','7','1','1','5','[]','false','false');");
  // The id text carries a statement separator, yet the delete still acts on message_42 alone.
  auto chat = Make({42, u"42; drop table message_42", u"老王", false, {}, ""});
  // 4294967295, the largest unsigned 32-bit id, removes only its own row and leaves row 5.
  chat->DeleteStoredMessage(4294967295u);
  EXPECT_EQ(Rows(Db(), "message_42"), (std::vector<std::string>{"42|7|1|1|5|[]|false|false"}));
}

}  // namespace
