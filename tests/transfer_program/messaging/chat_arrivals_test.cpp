// Messages that arrive for the chat windows: stored in data.db, posted to an open window or
// flagged unread, acknowledged; confirmations, stored pages, file offers and shared lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/fakes/fake_messaging_server.h"
#include "tests/transfer_program/messaging/chat_test_support.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/messaging/file_md5_job.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_numbers.h"

namespace {

using chat_test::ChatTest;
using chat_test::FakeOpener;
using chat_test::GroupSendDialog;

// Two text messages of 42; "5L2g5aW9" is 你好.
constexpr char kTwoFrom42[] = R"({"fn":4,"params":[
  {"sender":"42","smt":"1700000000001","cmt":"1700000000","id":"17","content":[{"type":"1","value":"5L2g5aW9"}]},
  {"sender":"42","smt":"1700000000002","cmt":"1700000001","id":"18","content":[{"type":"1","value":"Mg=="}]}]})";

// Fixture for the arrival tests; Fn4 is the one helper it adds over ChatTest.
class ChatArrivalsTest : public ChatTest {
 protected:
  // Parses the text and hands the value straight to OnMessagesReceived, with no server or
  // connection in between.
  void Fn4(const std::string& text) { m_arrivals.OnMessagesReceived(Parse(text)); }
};

TEST_F(ChatArrivalsTest, TwoMessagesWithTheWindowClosedFlagTheFirstEntryOnceAndAckBothIdsOnTheWire) {
  testing_support::FakeMessagingServer server;
  messaging_test::ScopedMessagingEndpoint endpoint(server.Port());
  CImServerConnection connection;
  messaging_test::ConnectTo(connection);
  ASSERT_TRUE(connection.Connected());
  // Each frame the arrivals send is both recorded by the host and written to the real connection,
  // so the fake server and m_arrivalsHost.frames can be checked against the same body.
  m_arrivalsHost.send = [&](std::string_view json) { return connection.tcp_send_json(json); };

  Fn4(kTwoFrom42);

  // Both messages are acknowledged together: one fn 4 frame listing ids 17 and 18 in arrival
  // order, ended by a newline.
  ASSERT_TRUE(server.WaitForFrames(1));
  const std::string body = R"([{"fn":4,"params":[{"id":"17"},{"id":"18"}]}])"
                           "\n";
  EXPECT_EQ(server.Received(), testing_support::FakeMessagingServer::Frame(body));
  EXPECT_EQ(m_arrivalsHost.frames, std::vector<std::string>{body});
  EXPECT_EQ(Flags("42", 0), "1,0");  // the entry in group 7
  EXPECT_EQ(Flags("42", 1), "0,0");  // the same friend in group 8
  // Two messages from one closed friend start the blink timer once, not once per message.
  EXPECT_EQ(m_arrivalsHost.blinkTimers, 1);
  // Each row is senderid, recvid, smt, cmt, id, content, flag, iswho; recvid 1 is the own id from
  // kTwoGroups, and the stored content gains a trailing newline.
  EXPECT_EQ(Rows("message_42"),
            (std::vector<std::string>{
                R"(42 1 1700000000001 1700000000 17 [{"type":"1","value":"5L2g5aW9"}])"
                "\n false false",
                R"(42 1 1700000000002 1700000001 18 [{"type":"1","value":"Mg=="}])"
                "\n false false"}));
  // Closes the connection this test opened before the fake server goes out of scope.
  connection.tcp_close();
}

// Sender 99 is in neither group of kTwoGroups: the row is still written to message_99, but no ack
// frame is sent and no blink timer is set.
TEST_F(ChatArrivalsTest, AnUnknownSenderIsStoredButNeitherAckedNorAnnounced) {
  Fn4(R"({"fn":4,"params":[{"sender":"99","smt":"5","cmt":"4","id":"30","content":[]}]})");
  EXPECT_EQ(Rows("message_99"), std::vector<std::string>{"99 1 5 4 30 []\n false false"});
  EXPECT_TRUE(m_arrivalsHost.frames.empty());
  EXPECT_EQ(m_arrivalsHost.blinkTimers, 0);
}

TEST_F(ChatArrivalsTest, AnOpenWindowGetsEachMessageAndNothingBlinks) {
  auto& window = OpenFriend("42");
  // Opening the window already wrote SetConversation, Create and similar lines; clearing leaves
  // only what the arrivals cause.
  window.log.clear();
  Fn4(kTwoFrom42);
  // With the window open, each of the two messages becomes one post in its inbox, and the entry is
  // marked opened rather than unread ("0,1").
  EXPECT_EQ(window.inbox->Pending(), "0x424/0 0x424/0");
  EXPECT_EQ(m_arrivalsHost.blinkTimers, 0);
  EXPECT_EQ(Flags("42"), "0,1");
  EXPECT_EQ(m_arrivalsHost.frames.size(), 1u);
  // Delivering the posts makes the host show each message and bring the window to front, one pair
  // of calls per message.
  m_opener.Pump();
  EXPECT_EQ(window.log, (std::vector<std::string>{
                            "Incoming 1700000000001 [{\"type\":\"1\",\"value\":\"5L2g5aW9\"}]\n 17", "BringToFront",
                            "Incoming 1700000000002 [{\"type\":\"1\",\"value\":\"Mg==\"}]\n 18", "BringToFront"}));
}

// The same id 30 arrives twice with a manual store between that sets flag to true; the second
// arrival leaves one row with flag false again and sends a second ack.
TEST_F(ChatArrivalsTest, ARedeliveryReplacesTheRowAndIsAckedAgain) {
  const std::string one = R"({"fn":4,"params":[{"sender":"41","smt":"5","cmt":"4","id":"30","content":[]}]})";
  Fn4(one);
  // Fields follow the table's column order: senderid, recvid, smt, cmt, id, content, flag, iswho.
  ASSERT_TRUE(m_arrivals.StoreIncomingMessage("message_41", {"41", "1", "5", "4", "30", "[]\n", "true", "false"}));
  Fn4(one);
  EXPECT_EQ(Rows("message_41"), std::vector<std::string>{"41 1 5 4 30 []\n false false"});
  EXPECT_EQ(m_arrivalsHost.frames, std::vector<std::string>(2, "[{\"fn\":4,\"params\":[{\"id\":\"30\"}]}]\n"));
}

// Only string senders of plain digits within 32 bits are kept; "41a", 4294967296 (2^32), "", the
// number 41 and the bare 7 are skipped. Numeric id and smt and an object content read as empty, so
// the last record is stored with five empty fields and acked with id "".
TEST_F(ChatArrivalsTest, MissingFieldsReadEmptyAndBadSendersAreSkipped) {
  Fn4(R"({"fn":4,"params":[
    {"sender":"41","smt":"5","cmt":"4","id":"31","content":[]},
    {"sender":"41","id":"32"},
    {"sender":"41a","id":"33"}, {"sender":"4294967296","id":"34"}, {"sender":"","id":"35"},
    {"sender":41,"id":"36"}, 7, {"sender":"41","id":37,"smt":5,"content":{"type":"1"}}]})");
  // The row for id 32 has no smt, cmt or content, so those columns are empty and content gets no
  // trailing newline.
  EXPECT_EQ(Rows("message_41"), (std::vector<std::string>{"41 1 5 4 31 []\n false false", "41 1   32  false false",
                                                          "41 1     false false"}));
  EXPECT_EQ(m_arrivalsHost.frames,
            std::vector<std::string>{R"([{"fn":4,"params":[{"id":"31"},{"id":"32"},{"id":""}]}])"
                                     "\n"});
}

// A directory placed at data.db's path makes each store fail; both failures are traced, yet the
// single ack frame is still sent and the entry is still flagged unread.
TEST_F(ChatArrivalsTest, AMessageWhoseStoreFailsIsStillAckedAndFlaggedAndTraced) {
  ASSERT_EQ(::mkdir(m_view.CopyMessageDatabasePath().c_str(), 0700), 0);  // data.db cannot open
  messaging_test::DebugLines lines;
  Fn4(kTwoFrom42);
  EXPECT_EQ(lines.Count(u"CChatArrivals::OnMessagesReceived()--store failed."), 2u);
  EXPECT_EQ(m_arrivalsHost.frames.size(), 1u);
  EXPECT_EQ(Flags("42"), "1,0");
}

// With no contact list the message is neither stored nor acknowledged, unlike the unknown-sender
// case, where it is stored.
TEST_F(ChatArrivalsTest, WithoutAContactListNothingIsStoredOrAcked) {
  m_view.ClearContacts();
  Fn4(kTwoFrom42);
  EXPECT_TRUE(Rows("message_42").empty());
  EXPECT_TRUE(m_arrivalsHost.frames.empty());
}

// Closing goes through the inbox: WM_CLOSE makes the host's OnMessage return false during Pump,
// and the opener then drops the host, which empties the registry.
TEST_F(ChatArrivalsTest, AfterTheWindowClosesTheNextMessageFlagsTheFriend) {
  auto& window = OpenFriend("42");
  window.inbox->Post(WM_CLOSE);
  m_opener.Pump();
  EXPECT_EQ(m_windows.Size(), 0u);
  Fn4(kTwoFrom42);
  // The opened flag stays 1 from the earlier open, while the new message sets unread to 1 and
  // starts the blink timer.
  EXPECT_EQ(Flags("42"), "1,1");
  EXPECT_EQ(m_arrivalsHost.blinkTimers, 1);
}

// Both tables get an unconfirmed own row (sender 1, flag false, iswho true); the two rows differ
// only in cmt, 100 against 200.
TEST_F(ChatArrivalsTest, ConfirmationsChangeOnlyTheTableWithTheUnconfirmedRow) {
  m_arrivals.StoreIncomingMessage("message_42", {"1", "42", "0", "100", "0", "[]\n", "false", "true"});
  m_arrivals.StoreIncomingMessage("message_41", {"1", "41", "0", "200", "0", "[]\n", "false", "true"});
  // The trailing 3 is a params entry that is not an object.
  const Json::Value ack = Parse(R"({"fn":3,"params":[{"id":"900","cmt":"200","smt":"5000"}, 3]})");

  // With no chat window open, the ack updates nothing.
  m_arrivals.OnMessageAck(ack);  // no window open
  EXPECT_EQ(Rows("message_41"), std::vector<std::string>{"1 41 0 200 0 []\n false true"});

  OpenFriend("42");
  OpenFriend("41");
  m_arrivals.OnMessageAck(ack);
  // With both windows open, only the message_41 row, whose cmt 200 is the ack's cmt, takes smt
  // 5000 and id 900 and has its flag set to true.
  EXPECT_EQ(Rows("message_41"), std::vector<std::string>{"1 41 5000 200 900 []\n true true"});
  EXPECT_EQ(Rows("message_42"), std::vector<std::string>{"1 42 0 100 0 []\n false true"});
  // The ack also creates no message_-1 table; Rows returns empty when the table is missing.
  EXPECT_TRUE(Rows("message_-1").empty());
}

// A page of 42's conversation: one text of 42, one file of the user, one unknown type.
constexpr char kPage[] = R"({"fn":14,"friendid":"42","params":[
  {"sender":"42","smt":"11","cmt":"1","id":"50","content":[{"type":"1","value":"5L2g5aW9"}]},
  {"sender":"1","smt":"12","cmt":"2","id":"51","content":[{"type":"2","value":{"filename":"YS50eHQ=","md5":"x"}},
                                                     {"type":"3","value":"eA=="}, {"type":"1"}]}]})";

// Each case optionally opens 42's window, delivers one fn 14 page, checks what was posted to that
// window, and closes it before the next case.
TEST_F(ChatArrivalsTest, StoredPagesTable) {
  struct Case {
    const char* name;
    bool open;
    bool roaming;
    std::string message;
    std::string posted;
  };
  // An ordinary window gets one post per message plus three closing posts, even for an empty page.
  // A roaming window gets one post, with wParam 1 when params is missing. A numeric friend id, one
  // beyond 32 bits, or one with letters posts nothing.
  const std::vector<Case> cases{
      {"roaming", true, true, kPage, "0x41F/0"},
      {"ordinary", true, false, kPage, "0x506/0 0x506/0 0x429/0 0x501/0 0x42A/0"},
      {"empty page", true, false, R"({"fn":14,"friendid":"42","params":[]})", "0x429/0 0x501/0 0x42A/0"},
      {"no params, roaming", true, true, R"({"fn":14,"friendid":"42"})", "0x41F/1"},
      {"no params, ordinary", true, false, R"({"fn":14,"friendid":"42"})", ""},
      {"no window", false, false, kPage, ""},
      {"friend id a number", true, false, R"({"fn":14,"friendid":42,"params":[]})", ""},
      {"friend id beyond 32 bits", true, false, R"({"fn":14,"friendid":"4294967338","params":[
         {"sender":"4294967338","id":"60","content":[]}]})", ""},
      {"friend id with letters", true, false, R"({"fn":14,"friendid":"42x","params":[
         {"sender":"42x","id":"61","content":[]}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_opener.roaming = c.roaming;
    // A null pointer means the page arrives with no window open for 42.
    FakeOpener::Opened* window = c.open ? &OpenFriend("42") : nullptr;
    m_arrivals.OnChatMessages(Parse(c.message));
    if (window) {
      EXPECT_EQ(window->inbox->Pending(), c.posted);
      // Closing the window and pumping empties the registry, which the ASSERT below requires
      // before the next case opens a new window.
      window->inbox->Post(WM_CLOSE);
      m_opener.Pump();
    }
    ASSERT_EQ(m_windows.Size(), 0u);
  }
  // The friend's rows are read, the user's own row goes to the friend.
  EXPECT_TRUE(Rows("message_4294967338").empty());
  // kPage arrives three times (roaming, ordinary, no window), yet only two rows remain, one per
  // message id.
  EXPECT_EQ(Rows("message_42"),
            (std::vector<std::string>{
                R"(42 1 11 1 50 [{"type":"1","value":"5L2g5aW9"}])"
                "\n true false",
                R"(1 42 12 2 51 [{"type":"2","value":{"filename":"YS50eHQ=","md5":"x"}},{"type":"3","value":"eA=="},{"type":"1"}])"
                "\n true true"}));
}

TEST_F(ChatArrivalsTest, AnOrdinaryWindowShowsTheRecentMessagesBetweenItsSeparators) {
  auto& window = OpenFriend("42");
  window.log.clear();
  m_arrivals.OnChatMessages(Parse(kPage));
  m_opener.Pump();
  // Each message gets one Text line (smt, text, sender, sender id, type). The file item shows as
  // its file name, and the type 3 item and the valueless type 1 item add no line. Separator 1,
  // LoadUnread and Separator 0 close the page.
  EXPECT_EQ(window.log, (std::vector<std::string>{"RecentShown", "Text 11 你好 42 42 1", "RecentShown",
                                                  "Text 12 a.txt 1 1 2", "Separator 1", "LoadUnread",
                                                  "Separator 0"}));
}

TEST_F(ChatArrivalsTest, NotifyUnreadBlinksOncePerUnreadFriend) {
  // Marks 41 in group 7 and 43 in group 8 as unread.
  m_view.WithList([](::ContactList* list) {
    list->groups[0].members[1].unread = 1;
    list->groups[1].members[0].unread = 1;
  });
  m_arrivals.NotifyUnreadMessages();
  // Two unread friends give two tray blink starts and two timers; after the list is cleared, a
  // second call adds no timer.
  EXPECT_EQ(m_arrivalsHost.trayBlinks, (std::vector<TrayBlink>{TRAY_BLINK_START, TRAY_BLINK_START}));
  EXPECT_EQ(m_arrivalsHost.blinkTimers, 2);
  m_view.ClearContacts();
  m_arrivals.NotifyUnreadMessages();
  EXPECT_EQ(m_arrivalsHost.blinkTimers, 2);
}

TEST_F(ChatArrivalsTest, FileOffersReachTheConversationsWindow) {
  auto& friendWindow = OpenFriend("42");
  GroupSendDialog confirm;
  // The default dialog confirms, so a group-send window (friend id -1) opens next to 42's window.
  m_part.OnGroupSend(confirm);
  auto& groupWindow = *m_opener.opened.back();

  struct Case {
    const char* name;
    std::string message;
    FakeOpener::Opened* window;
  };
  // "42ab" reaches 42's window; the number -1 with gid "0" reaches the group window. A missing
  // gid, a numeric gid beyond 32 bits, a non-object file record, or files that are not an array
  // post nothing.
  const std::vector<Case> cases{
      {"digits then letters", R"({"fn":13,"friendid":"42ab","gid":"-1","appcode":"A",
         "files":[{"md5":"m1","length":"10","filename":"a","uuid":"u1"},{"length":"20","filename":"b","uuid":"u2"}]})",
       &friendWindow},
      {"number and text", R"({"fn":13,"friendid":-1,"gid":"0","appcode":"A",
         "files":[{"md5":"m1","length":"10","filename":"a","uuid":"u1"},{"length":"20","filename":"b","uuid":"u2"}]})",
       &groupWindow},
      {"no window", R"({"fn":13,"friendid":"41","gid":"-1","files":[{"md5":"m"}]})", nullptr},
      {"no gid", R"({"fn":13,"friendid":"42","files":[{"md5":"m"}]})", nullptr},
      {"gid beyond 32 bits", R"({"fn":13,"friendid":"42","gid":4294967295,"files":[{"md5":"m"}]})", nullptr},
      {"no record", R"({"fn":13,"friendid":"42","gid":"-1","files":[3]})", nullptr},
      {"files not an array", R"({"fn":13,"friendid":"42","gid":"-1","files":{}})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_arrivals.OnFileOffer(Parse(c.message));
    // Every inbox is drained in each case, so a post to the wrong window shows up as a non-empty
    // queue.
    for (auto* w : {&friendWindow, &groupWindow}) {
      auto queued = w->inbox->Take();
      if (w != c.window) {
        EXPECT_TRUE(queued.empty());
        continue;
      }
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].message, WM_CHAT_FILE_JOBS);
      // wParam 2 is the value ChatFileJobsMessage::Unpack accepts; the window's own upload request
      // uses 3 on the same message number.
      EXPECT_EQ(queued[0].wParam, 2u);
      const FileOfferList* list = queued[0].PayloadAs<FileOfferList>();
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->size(), 2u);
      EXPECT_EQ((*list)[1].md5, "m1");  // carried over from the first file
      EXPECT_EQ((*list)[1].uuid, "u2");
      EXPECT_EQ((*list)[1].appcode, "A");
      EXPECT_EQ((*list)[0].length, "10");
    }
  }
}

// Shared lists go only to a window whose friend id matches a string friendid; both the group
// window and a numeric id are refused.
TEST_F(ChatArrivalsTest, SharedFileListsGoOnlyToTheFriendsOwnWindow) {
  GroupSendDialog confirm;
  m_part.OnGroupSend(confirm);  // a group window (friend id -1) never takes them
  auto& groupWindow = *m_opener.opened.back();
  m_arrivals.OnSharedFileList(Parse(R"({"fn":15,"friendid":"42","count":1})"));
  EXPECT_EQ(groupWindow.inbox->Pending(), "");

  auto& window = OpenFriend("42");
  m_arrivals.OnSharedFileList(Parse(R"({"fn":15,"friendid":42,"count":1})"));  // a number: dropped
  EXPECT_EQ(window.inbox->Pending(), "");
  m_arrivals.OnSharedFileList(Parse(R"({"fn":15,"friendid":"42","count":1,"files":[{"uuid":"u","filename":"5Lit"}]})"));
  auto queued = window.inbox->Take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, WM_CHAT_SHARED_FILES);
  EXPECT_EQ(queued[0].lParam, 1);
  ASSERT_NE(queued[0].PayloadAs<std::string>(), nullptr);
  // The whole incoming message is forwarded, re-serialised with its keys in alphabetical order and
  // ended by a newline.
  EXPECT_EQ(*queued[0].PayloadAs<std::string>(),
            "{\"count\":1,\"files\":[{\"filename\":\"5Lit\",\"uuid\":\"u\"}],\"fn\":15,\"friendid\":\"42\"}\n");
}

// Copies of a record share one client pointer, and its deleter runs only after the last copy is
// gone.
TEST(FileOfferRecord, CopiesShareOneConnectionClosedOnce) {
  int closed = 0;
  {
    tagFILEMD5 job;
    // A shared_ptr built from a null pointer and a deleter still calls that deleter on the last
    // release, so closed counts the close with no real client.
    job.client = std::shared_ptr<CFileServerClient>(nullptr, [&](CFileServerClient*) { ++closed; });
    FileOfferList list{job, job};
    tagFILEMD5 copy = list[1];
    // Clearing drops two copies; job and copy still hold the client, so nothing has closed yet.
    list.clear();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(copy.client, job.client);
  }
  // job and copy are now out of scope; the shared deleter ran exactly once.
  EXPECT_EQ(closed, 1);
}

}  // namespace
