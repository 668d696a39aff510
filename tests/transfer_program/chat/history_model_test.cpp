/*
 * Tests HistoryModel, which reads a conversation's stored messages from a database table 20 rows
 * to a page, newest page first, and turns each row into records of a name header and indented
 * lines. The fixture connects a stepped clock, a test database, a session whose own nickname
 * labels own messages, and a pane host that records timers and roaming page requests. A page
 * action that comes too soon after the last one is deferred to a host timer and runs when that
 * timer fires. In roaming mode the model asks the host for each page instead of reading the table.
 * RenderStoredRow's per-element rules and HistorySmtSeconds are also tested here.
 */
#include "transfer_program/chat/history_model.h"

#include <gtest/gtest.h>

#include "platform/base/format.h"
#include "platform/sync/clock.h"
#include "tests/transfer_program/chat/support/history_test_support.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"

namespace {

using testing_support::B64;
using testing_support::SmtOf;
using testing_support::TextContent;

// Tests that create or fill this table are found when Open is called with the id "42".
constexpr char kTable[] = "message_42";

class HistoryModelTest : public testing::Test {
 protected:
  // m_model is declared last, so the database, session and host it is given are already
  // constructed when it is built.
  HistoryModelTest() : m_clock(0, 100000), m_model(m_db.m_db, m_session, m_host) {
    m_session.SetOwnNickname(u"我");
  }
  void Open(bool roaming = false) { m_model.Open(roaming, u"张三", u"42", m_db.m_path); }
  // Past the throttle, so the next page action runs at once.
  void Later() { m_clock.Advance(HistoryModel::kThrottleMs); }
  // The first line of every record: the body of a one-line text message.
  std::vector<std::u16string> Bodies() const {
    std::vector<std::u16string> bodies;
    for (const HistoryRecord& record : m_model.Records()) bodies.push_back(record.body);
    return bodies;
  }

  testing_support::ScopedStepClock m_clock;
  testing_support::HistoryDb m_db;
  MessagingSession m_session;
  testing_support::RecordingPaneHost m_host;
  HistoryModel m_model;
};

// For each count, Total holds every row and a page holds at most 20 rows. Next is enabled only
// when rows remain after the first page, and Prev is off on the first page.
TEST_F(HistoryModelTest, TwentyMessagesFitOnePageAndTwentyOneDoNot) {
  struct Case {
    int messages;
    bool nextAfterFirstPage;
  } cases[] = {{20, false}, {21, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages);
    testing_support::HistoryDb db;
    db.CreateTable(kTable);
    db.Fill(kTable, c.messages);
    // Each case has its own database and model, so the cases share no rows or paging state.
    HistoryModel model(db.m_db, m_session, m_host);
    model.Open(false, u"张三", u"42", db.m_path);
    EXPECT_EQ(model.Total(), c.messages);
    EXPECT_EQ(model.Records().size(), size_t(std::min(c.messages, 20)));
    EXPECT_EQ(model.NextEnabled(), c.nextAfterFirstPage);
    EXPECT_FALSE(model.PrevEnabled());
    EXPECT_EQ(model.Caption(), u"本地消息记录");
  }
}

TEST_F(HistoryModelTest, PagesOlderAndBackShowingTheOldestAtTheTop) {
  m_db.Fill(kTable, 21);
  Open();
  // Newest first read, inserted at the top: m2 (oldest of the page) first, m21 last.
  ASSERT_EQ(m_model.Records().size(), 20u);
  EXPECT_EQ(m_model.Records().front().body, u"  m2\n");
  EXPECT_EQ(m_model.Records().back().body, u"  m21\n");
  EXPECT_EQ(m_model.Records().back().name, u"张三");  // odd: received
  // Index 18 holds m20, an even-numbered message, so it carries the own nickname.
  EXPECT_EQ(m_model.Records()[18].name, u"我");

  Later();
  // Offset 20 leaves only the oldest message, m1, so Next turns off and Prev turns on.
  m_model.OnNextPage();
  EXPECT_EQ(m_model.Offset(), 20);
  EXPECT_EQ(Bodies(), std::vector<std::u16string>{u"  m1\n"});
  EXPECT_FALSE(m_model.NextEnabled());
  EXPECT_TRUE(m_model.PrevEnabled());

  Later();
  m_model.OnPrevPage();
  EXPECT_EQ(m_model.Offset(), 0);
  EXPECT_FALSE(m_model.PrevEnabled());
  EXPECT_TRUE(m_model.NextEnabled());
  EXPECT_EQ(m_model.Records().size(), 20u);
  // No timer was needed, because each action came a full throttle after the previous one.
  EXPECT_TRUE(m_host.timers.empty());
}

TEST_F(HistoryModelTest, APageActionSoonAfterTheLastWaitsForItsPauseAndLaterOnesQueueBehind) {
  m_db.Fill(kTable, 50);
  Open();  // the opening counts as a page action
  // One millisecond short of the throttle, so the next action is deferred: it gets one timer of
  // kPauseMs and the offset stays unchanged.
  m_clock.Advance(HistoryModel::kThrottleMs - 1);
  m_model.OnNextPage();
  ASSERT_EQ(m_host.timers.size(), 1u);
  EXPECT_EQ(m_host.timers[0].first, HistoryModel::kPauseMs);
  EXPECT_EQ(m_model.Offset(), 0);  // nothing yet

  m_model.OnNextPage();  // behind the first, no second timer yet
  EXPECT_EQ(m_host.timers.size(), 1u);
  // Firing runs the first queued action, which moves the offset from 0 to 20.
  m_host.Fire();
  EXPECT_EQ(m_model.Offset(), 20);
  // The second reads the clock, which still stands at the first one's tick: it waits too.
  ASSERT_EQ(m_host.timers.size(), 1u);
  m_host.Fire();
  EXPECT_EQ(m_model.Offset(), 40);

  Later();
  m_model.OnPrevPage();
  EXPECT_EQ(m_model.Offset(), 20);
  EXPECT_TRUE(m_host.timers.empty());
}

TEST_F(HistoryModelTest, APauseStartedBeforeTheClosingIsDropped) {
  m_db.Fill(kTable, 50);
  Open();
  m_model.OnNextPage();
  ASSERT_EQ(m_host.timers.size(), 1u);
  // Closing before the timer fires makes the pending page action do nothing, so the offset stays
  // 0.
  m_model.Close();
  m_host.Fire();
  EXPECT_EQ(m_model.Offset(), 0);
}

TEST_F(HistoryModelTest, DeleteEmptiesTheTableAndTheDisplayAndDisablesBothButtons) {
  m_db.Fill(kTable, 30);
  Open();
  Later();
  m_model.OnNextPage();
  ASSERT_TRUE(m_model.PrevEnabled());
  // Deleting empties the table's rows but keeps the table and the model open, and it disables both
  // buttons, even though Prev was on before.
  m_model.DeleteMessages();
  EXPECT_TRUE(m_model.Records().empty());
  EXPECT_FALSE(m_model.PrevEnabled());
  EXPECT_FALSE(m_model.NextEnabled());
  EXPECT_TRUE(m_model.IsOpen());
  EXPECT_TRUE(m_db.TableExists(kTable));
  m_model.OnRefresh();
  EXPECT_TRUE(m_model.Records().empty());
  EXPECT_EQ(m_model.Total(), 30);  // left as it was
}

TEST_F(HistoryModelTest, ModesRestartAtTheFirstPage) {
  m_db.Fill(kTable, 25);
  // In roaming mode nothing is read locally: the host gets one request of (20, 0), that is, 20
  // rows from offset 0.
  Open(true);
  EXPECT_EQ(m_model.Caption(), u"漫游消息记录");
  EXPECT_TRUE(m_model.Records().empty());
  ASSERT_EQ(m_host.requests.size(), 1u);
  EXPECT_EQ(m_host.requests[0], std::make_pair(20, 0));

  Later();
  m_model.OnNextPage();
  EXPECT_EQ(m_host.requests.back(), std::make_pair(20, 20));
  EXPECT_TRUE(m_model.Records().empty());  // the page comes from the chat window

  // Switching to local mode restarts at offset 0 and reads the table, even though roaming had
  // moved to the second page.
  m_model.SwitchMode(false);
  EXPECT_EQ(m_model.Caption(), u"本地消息记录");
  EXPECT_EQ(m_model.Offset(), 0);
  EXPECT_EQ(m_model.Records().size(), 20u);
  EXPECT_FALSE(m_model.PrevEnabled());
  EXPECT_TRUE(m_model.NextEnabled());

  // The hidden toggle: roaming, and back.
  m_model.OnToggleRoaming();
  EXPECT_TRUE(m_model.IsRoaming());
  EXPECT_EQ(m_model.ToggleCaption(), u"本地消息");
  EXPECT_TRUE(m_model.Records().empty());
  EXPECT_EQ(m_host.requests.back(), std::make_pair(20, 0));
  m_model.OnToggleRoaming();
  EXPECT_FALSE(m_model.IsRoaming());
  EXPECT_EQ(m_model.ToggleCaption(), u"漫游消息");
  EXPECT_EQ(m_model.Records().size(), 20u);
  EXPECT_TRUE(m_model.NextEnabled());
}

TEST_F(HistoryModelTest, AConversationWithoutATableShowsNothingAndKeepsTheCount) {
  Open();
  EXPECT_TRUE(m_model.Records().empty());
  EXPECT_EQ(m_model.Total(), 0);
  // Total is 0 here, yet Next stays enabled.
  EXPECT_TRUE(m_model.NextEnabled());  // no end test without a table
  EXPECT_FALSE(m_db.TableExists(kTable));
}

TEST_F(HistoryModelTest, ADatabaseThatDoesNotOpenLeavesTheDisplay) {
  // The folder does not exist, so the database does not open; the display stays empty, and
  // DeleteMessages still disables Next.
  m_model.Open(false, u"张三", u"42", m_db.m_root / "missing/data.db");
  EXPECT_TRUE(m_model.Records().empty());
  EXPECT_TRUE(m_model.NextEnabled());
  m_model.DeleteMessages();
  EXPECT_FALSE(m_model.NextEnabled());
}

TEST_F(HistoryModelTest, TheDisplayReadsAsHeadersAndIndentedLines) {
  // The CRLF inside the first message splits it into two indented lines.
  m_db.Insert(kTable, SmtOf(1), TextContent("早上好\r\n第二行"), "false", "1");
  m_db.Insert(kTable, SmtOf(2), TextContent("ok"), "true", "2");
  Open();
  SYSTEMTIME t1{}, t2{};
  // The expected times come from the same seconds the model reads, converted to local time, so the
  // test holds in any time zone.
  ASSERT_TRUE(platform::UnixTimeToLocalTime(HistorySmtSeconds(SmtOf(1)), &t1));
  ASSERT_TRUE(platform::UnixTimeToLocalTime(HistorySmtSeconds(SmtOf(2)), &t2));
  auto time = [](const SYSTEMTIME& t) {
    return platform::Format(u"%04d/%02d/%02d %02d:%02d:%02d", int(t.wYear), int(t.wMonth), int(t.wDay), int(t.wHour),
                            int(t.wMinute), int(t.wSecond));
  };
  EXPECT_EQ(m_model.DisplayText(),
            u"张三  " + time(t1) + u"\n  早上好\n  第二行\n" + u"我  " + time(t2) + u"\n  ok\n");
}

// One stored row's records: (name, body) per record.
TEST(RenderStoredRow, FollowsTheRowsRules) {
  // The file element carries an object with a base64 filename, and the text element carries a
  // base64 string.
  const std::string file = "{\"type\":\"2\",\"value\":{\"filename\":\"" + B64("报告.pdf") + "\",\"md5\":\"ab\"}}";
  const std::string text = "{\"type\":\"1\",\"value\":\"" + B64("你好") + "\"}";
  struct Case {
    const char* what;
    std::string iswho;
    std::string content;
    std::vector<std::pair<std::u16string, std::u16string>> records;
  } cases[] = {
      {"received", "false", "[" + text + "]", {{u"张三", u"  你好\n"}}},
      {"received, upper case", "FALSE", "[" + file + "]", {{u"张三", u"  对方给您传了文件: 报告.pdf\n"}}},
      {"False counts as own", "False", "[" + file + "]", {{u"我", u"  给对方传来文件: 报告.pdf\n"}}},
      {"own", "true", "[" + text + "]", {{u"我", u"  你好\n"}}},
      {"two elements, two records", "false", "[" + text + "," + file + "]",
       {{u"张三", u"  你好\n"}, {u"张三", u"  对方给您传了文件: 报告.pdf\n"}}},
      {"numeric type shows nothing", "false", "[{\"type\":2,\"value\":{\"filename\":\"eA==\"}}]", {}},
      {"file value not an object: empty body", "false", "[" + text + ",{\"type\":\"2\",\"value\":\"eA==\"}]",
       {{u"张三", u"  你好\n"}, {u"张三", u"\n"}}},
      {"text value not a string", "false", "[{\"type\":\"1\",\"value\":5}]", {{u"张三", u"\n"}}},
      {"not an array", "false", "{\"type\":\"1\"}", {}},
      {"not JSON", "false", "[{", {}},
      {"element not an object", "false", "[1,\"x\"]", {}},
      {"LF and CRLF lines", "false", "[{\"type\":\"1\",\"value\":\"" + B64("a\nb\r\nc") + "\"}]",
       {{u"张三", u"  a\n  b\n  c\n"}}},
      {"a final line feed", "false", "[{\"type\":\"1\",\"value\":\"" + B64("a\n") + "\"}]", {{u"张三", u"  a\n\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Per these cases, only "false" and "FALSE" mark a received row. The type must be the string
    // "1" or "2", and a value of the wrong kind gives a record with an empty body. Input that is
    // not an array, not valid JSON, or made of non-object elements gives no records. A trailing
    // line feed adds an unindented empty line.
    const auto records = RenderStoredRow(SmtOf(1), c.content, c.iswho, u"张三", u"我");
    std::vector<std::pair<std::u16string, std::u16string>> got;
    for (const HistoryRecord& record : records) got.emplace_back(record.name, record.body);
    EXPECT_EQ(got, c.records);
    // Records from one row all take that row's time.
    if (records.size() == 2) {
      EXPECT_EQ(records[0].time, records[1].time);
    }
  }
}

TEST(HistorySmtSeconds, ReadsTheFirstTenCharacters) {
  // The first ten characters are read as seconds: a 13-digit value loses its last three digits,
  // parsing stops at a non-digit, so "17x" gives 17, and an empty string gives 0.
  EXPECT_EQ(HistorySmtSeconds("1700000000123"), 1700000000);
  EXPECT_EQ(HistorySmtSeconds("17x"), 17);
  EXPECT_EQ(HistorySmtSeconds(""), 0);
}

}  // namespace
