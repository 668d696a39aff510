/*
 * Tests RoamingHistory, which asks the server for older messages with a request built from a
 * cursor and the send times of the newest local rows, then tells a HistoryModel pane when the
 * answer has been stored. The fixture connects the pane and the roaming object to one history
 * database, a recording pane host and a recording sender. A step clock lets throttled paging be
 * advanced. AnswerPaneRequest plays the chat window by passing the pane's latest size and offset
 * to RequestRoamingPage.
 */
#include "transfer_program/chat/roaming_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/thread_sync.h"
#include "tests/transfer_program/chat/support/history_test_support.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "transfer_program/chat/history_model.h"

namespace {

using testing_support::SmtOf;
using testing_support::TextContent;

constexpr char kTable[] = "message_42";

// The request text as the server reads it, for smt cursors and the local page's smts.
std::string Request(const std::string& smt, const std::vector<int>& page, const std::string& pageSize = "20") {
  // Builds the exact line the sender should receive: fn 14, friend 42, the page size, one smt
  // object per listed message in the given order, and the cursor, ending in a newline.
  std::string params;
  for (int n : page) params += std::string(params.empty() ? "" : ",") + "{\"smt\":\"" + SmtOf(n) + "\"}";
  return "[{\"fn\":14,\"friendid\":\"42\",\"pagesize\":\"" + pageSize + "\",\"params\":[" + params + "],\"smt\":\"" +
         smt + "\"}]\n";
}
// Lists message numbers from `from` downward, at most `count` of them and never below 1; for
// example, Newest(10, 20) gives 10 down to 1.
std::vector<int> Newest(int from, int count) {
  std::vector<int> page;
  for (int n = from; n > from - count && n > 0; --n) page.push_back(n);
  return page;
}

class RoamingHistoryTest : public testing::Test {
 protected:
  // Members are built in declaration order, so the database, session, host and sender already
  // exist when the pane and the roaming object take references to them.
  RoamingHistoryTest()
      : m_clock(0, 100000),
        m_pane(m_db.m_db, m_session, m_host),
        m_roaming(m_db.m_db, m_sender, m_pane, 42, m_db.m_path) {}
  void OpenRoaming() { m_pane.Open(true, u"张三", u"42", m_db.m_path); }
  // The chat window's answer to the pane's latest page request.
  void AnswerPaneRequest() {
    ASSERT_FALSE(m_host.requests.empty());
    const auto [size, offset] = m_host.requests.back();
    ASSERT_TRUE(m_roaming.RequestRoamingPage(size, offset));
  }

  testing_support::ScopedStepClock m_clock;
  testing_support::HistoryDb m_db;
  MessagingSession m_session;
  testing_support::RecordingPaneHost m_host;
  testing_support::RecordingSender m_sender;
  HistoryModel m_pane;
  RoamingHistory m_roaming;
};

TEST_F(RoamingHistoryTest, TheFirstRequestCarriesTheFirstCursorAndTheTwentyNewestSendTimes) {
  // With 25 rows, the first request carries the initial cursor "5000000000000" and the smts of
  // messages 25 down to 6.
  m_db.Fill(kTable, 25);
  OpenRoaming();
  AnswerPaneRequest();
  ASSERT_EQ(m_sender.texts.size(), 1u);
  EXPECT_EQ(m_sender.texts[0], Request("5000000000000", Newest(25, 20)));
}

TEST_F(RoamingHistoryTest, AnEmptyTableAsksWithEmptyParamsAndAMissingOneIsCreated) {
  m_db.CreateTable(kTable);
  // An empty table still produces a request, with empty params and the page size that was asked
  // for. For friend 77, whose table is missing, message_77 is created before its request is sent.
  EXPECT_TRUE(m_roaming.RequestRoamingPage(20, 0));
  EXPECT_TRUE(m_roaming.RequestRoamingPage(5, 0));
  testing_support::RecordingSender sender;
  RoamingHistory other(m_db.m_db, sender, m_pane, 77, m_db.m_path);
  ASSERT_FALSE(m_db.TableExists("message_77"));
  EXPECT_TRUE(other.RequestRoamingPage(20, 0));
  EXPECT_TRUE(m_db.TableExists("message_77"));
  EXPECT_EQ(m_sender.texts, (std::vector<std::string>{Request("5000000000000", {}), Request("5000000000000", {}, "5")}));
  EXPECT_EQ(sender.texts,
            std::vector<std::string>{"[{\"fn\":14,\"friendid\":\"77\",\"pagesize\":\"20\",\"params\":[],\"smt\":\"5000000000000\"}]\n"});
}

TEST_F(RoamingHistoryTest, TheCursorIsTheOldestShownRowUntilTheLocalCopyIsCleared) {
  m_db.Fill(kTable, 30);
  OpenRoaming();
  AnswerPaneRequest();
  // Once the page is stored, the pane's cursor and LastRoamingSmt move to message 11, while
  // RoamingSmt keeps the initial value.
  m_roaming.OnRoamingPageStored(ROAMING_PAGE_STORED);  // the server's rows are stored: the page shows
  EXPECT_EQ(m_pane.Records().size(), 20u);
  EXPECT_EQ(m_pane.Cursor(), SmtOf(11));
  EXPECT_EQ(m_roaming.LastRoamingSmt(), SmtOf(11));
  EXPECT_EQ(m_roaming.RoamingSmt(), "5000000000000");  // not yet

  // The clock is advanced by the throttle period first so that the pane accepts the next-page
  // press. The request then carries message 11's cursor and the smts of messages 10 down to 1.
  m_clock.Advance(HistoryModel::kThrottleMs);
  m_pane.OnNextPage();
  AnswerPaneRequest();
  EXPECT_EQ(m_sender.texts.back(), Request(SmtOf(11), Newest(10, 20)));

  // Back to roaming mode: the cursor of the earlier pages is reused; the pane's own is empty.
  m_pane.SwitchMode(false);
  m_pane.SwitchMode(true);
  EXPECT_EQ(m_pane.Cursor(), "");
  AnswerPaneRequest();
  EXPECT_EQ(m_sender.texts.back(), Request(SmtOf(11), Newest(30, 20)));

  // Clearing empties the pane and the cursor, so the next request falls back to the initial cursor
  // with no params.
  m_roaming.OnClearLocalMessages();  // "清除本地消息"
  EXPECT_TRUE(m_pane.Records().empty());
  EXPECT_FALSE(m_pane.NextEnabled());
  EXPECT_EQ(m_roaming.LastRoamingSmt(), "");
  AnswerPaneRequest();
  EXPECT_EQ(m_sender.texts.back(), Request("5000000000000", {}));
}

TEST_F(RoamingHistoryTest, AStoredPageAtOffsetFortyShowsRowsFortyOneToSixtyAndScrolls) {
  m_db.Fill(kTable, 70);
  OpenRoaming();
  for (int i = 0; i < 2; ++i) {
    // Each press is preceded by a throttle-period advance so that it is not ignored, which brings
    // the offset to 40. Storing the page then scrolls the pane exactly once.
    m_clock.Advance(HistoryModel::kThrottleMs);
    m_pane.OnNextPage();
  }
  ASSERT_EQ(m_pane.Offset(), 40);
  const int scrolls = m_host.scrolls;
  m_roaming.OnRoamingPageStored(ROAMING_PAGE_STORED);
  // Newest first counted, rows 41..60 are messages 30..11; the oldest stands at the top.
  ASSERT_EQ(m_pane.Records().size(), 20u);
  EXPECT_EQ(m_pane.Records().front().body, u"  m11\n");
  EXPECT_EQ(m_pane.Records().back().body, u"  m30\n");
  EXPECT_EQ(m_host.scrolls, scrolls + 1);
  EXPECT_TRUE(m_pane.NextEnabled());  // no end test in roaming mode
}

TEST_F(RoamingHistoryTest, AnAnswerWithoutParamsEndsPagingAndKeepsThePage) {
  m_db.Fill(kTable, 30);
  OpenRoaming();
  // An empty answer disables the next button but keeps the 20 shown records. After Close, a store
  // and a clear no longer reach the pane: LastRoamingSmt stays at message 11 and the table
  // remains.
  m_roaming.OnRoamingPageStored(ROAMING_PAGE_STORED);
  m_roaming.OnRoamingPageStored(ROAMING_PAGE_EMPTY);
  EXPECT_FALSE(m_pane.NextEnabled());
  EXPECT_EQ(m_pane.Records().size(), 20u);

  m_pane.Close();  // a closed pane is not told
  m_roaming.OnRoamingPageStored(ROAMING_PAGE_STORED);
  m_roaming.OnClearLocalMessages();
  EXPECT_EQ(m_roaming.LastRoamingSmt(), SmtOf(11));
  EXPECT_TRUE(m_db.TableExists(kTable));
}

TEST_F(RoamingHistoryTest, ADatabaseThatDoesNotOpenSendsNothing) {
  // The database path cannot be opened, so the request fails and nothing is sent.
  RoamingHistory roaming(m_db.m_db, m_sender, m_pane, 42, m_db.m_root / "missing/data.db");
  EXPECT_FALSE(roaming.RequestRoamingPage(20, 0));
  EXPECT_TRUE(m_sender.texts.empty());
}

// The receive thread stores answers under the database lock; the request is sent after
// the lock is released, so a store can run while a send is in progress.
TEST_F(RoamingHistoryTest, TheRequestIsSentOutsideTheDatabaseLock) {
  m_db.Fill(kTable, 5);
  std::atomic<bool> stored{false};
  std::thread receiver;
  // The send hook starts a thread that inserts a row through its own DbUnit and waits for the
  // insert to finish. If the database lock were still held during the send, the insert could not
  // finish and the check inside the hook would fail.
  m_sender.onSend = [&] {
    receiver = std::thread([&] {
      DbUnit unit(m_db.m_db, m_db.m_path);
      unit->InsertOrReplace(kTable, {"42", "7", SmtOf(99), "1", "99", TextContent("x"), "true", "false"});
      stored = true;
    });
    EXPECT_TRUE(testing_support::Eventually([&] { return stored.load(); }));
  };
  EXPECT_TRUE(m_roaming.RequestRoamingPage(20, 0));
  // The thread exists only if the hook ran, so the join is guarded.
  if (receiver.joinable()) receiver.join();
  EXPECT_TRUE(stored);
}

}  // namespace
