/*
 * Exercises the history pane against a database seeded with five rows for friend 42: four text
 * messages and one file message. In local mode the pane shows the stored page as soon as it opens.
 * In roaming mode it first asks for a page through its request callback, then shows the rows once
 * a stored answer reaches the history object.
 */
#include "transfer_program/chat/ui/msg_record_wnd.h"

#include <gtest/gtest.h>

#include <QTextEdit>
#include <optional>

#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/transfer_program/chat/support/history_test_support.h"

namespace {

using testing_support::SmtOf;
using testing_support::TextContent;

constexpr char kTable[] = "message_42";

class MsgRecordWndTest : public testing::Test {
 protected:
  MsgRecordWndTest() {
    m_session.SetOwnNickname(u"我");
    const char* texts[] = {"你好，文件收到了吗？", "收到了，谢谢！\n晚上再看", "<b>不是粗体</b>", "明天见"};
    for (int n = 1; n <= 4; ++n)
      m_db.Insert(kTable, SmtOf(n), TextContent(texts[n - 1]), n % 2 ? "false" : "true", std::to_string(n));
    m_db.Insert(kTable, SmtOf(5),
                "[{\"type\":\"2\",\"value\":{\"filename\":\"" + testing_support::B64("季度报告.pdf") + "\",\"md5\":\"m\"}}]",
                "false", "5");
  }

  testing_support::HistoryDb m_db;
  MessagingSession m_session;
};

TEST_F(MsgRecordWndTest, ShowsTheLocalPageWithBlueHeadersAsPlainText) {
  // No callbacks are needed for the local mode.
  CMsgRecordWnd pane(m_db.m_db, m_session, {});
  pane.Model().Open(false, u"张三", u"42", m_db.m_path);
  pane.show();
  EXPECT_EQ(pane.CaptionText(), QStringLiteral("本地消息记录"));
  EXPECT_FALSE(pane.PrevEnabled());
  EXPECT_FALSE(pane.NextEnabled());  // 5 messages fit one page
  const QString text = pane.Display()->toPlainText();
  EXPECT_TRUE(text.startsWith(QStringLiteral("张三  ")));
  EXPECT_TRUE(text.contains(QStringLiteral("  <b>不是粗体</b>\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("  对方给您传了文件: 季度报告.pdf")));
  QTextCursor cursor(pane.Display()->document());
  cursor.movePosition(QTextCursor::NextCharacter);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0, 0, 255));
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&pane, "chat_history_pane_local", &why)) << why;
}

TEST_F(MsgRecordWndTest, RoamingModeAsksTheChatWindowAndShowsTheStoredPage) {
  testing_support::RecordingSender sender;
  std::optional<RoamingHistory> roaming;
  std::vector<std::pair<int32_t, int32_t>> requests;
  bool closed = false;
  // The request callback records each page request and forwards it to roaming; it is only called
  // after the emplace below, because roaming needs the pane's model and so is built after the
  // pane.
  CMsgRecordWnd pane(m_db.m_db, m_session,
                     {[&](int32_t size, int32_t offset) {
                        requests.emplace_back(size, offset);
                        roaming->RequestRoamingPage(size, offset);
                      },
                      [&] { closed = true; }});
  roaming.emplace(m_db.m_db, sender, pane.Model(), 42, m_db.m_path);
  pane.Model().Open(true, u"张三", u"42", m_db.m_path);
  pane.show();
  EXPECT_EQ(pane.CaptionText(), QStringLiteral("漫游消息记录"));
  EXPECT_TRUE(pane.Display()->toPlainText().isEmpty());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !sender.texts.empty(); }));  // the request is posted
  // The first request asks for 20 rows at offset 0.
  EXPECT_EQ(requests.front(), std::make_pair(20, 0));

  // The server's copy is stored (here: the rows are there already), the page shows.
  roaming->OnRoamingPageStored(ROAMING_PAGE_STORED);
  EXPECT_TRUE(pane.Display()->toPlainText().contains(QStringLiteral("明天见")));
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&pane, "chat_history_pane_roaming", &why)) << why;
  // An empty-page answer disables Next.
  roaming->OnRoamingPageStored(ROAMING_PAGE_EMPTY);
  EXPECT_FALSE(pane.NextEnabled());
}

}  // namespace
