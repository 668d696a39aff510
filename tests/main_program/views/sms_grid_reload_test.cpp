// A reload of the SMS conversations of a large account: the GUI thread's handling returns
// before the conversations are grouped again, the grid shows the old ones (under the wait
// cursor) while a loader reads and groups the messages off the GUI thread, every turn of the
// loop meanwhile stays short, and the new conversations replace the old in one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "main_program/views/sms_view.h"
#include "platform/base/convert.h"
#include "tests/main_program/views/view_fixture.h"

namespace views_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kConversationsTab = 3;
constexpr DWORD kMessages = 200000;
constexpr DWORD kConversations = 20000;
// 2013-06-09 08:05:03 UTC.
constexpr INT64 kTime = 1370765103000;

std::u16string NumberOf(DWORD conversation) {
  return u"138" + platform::Utf8ToUtf16(std::to_string(10000000 + conversation));
}

size_t RowsOf(const std::vector<DataViewGridGroup>& groups) {
  size_t rows = 0;
  for (const DataViewGridGroup& group : groups) rows += group.rows.size();
  return rows;
}

class SmsGridReloadTest : public ViewTest {
 protected:
  // Messages [first, first + count), message i in conversation i % kConversations, one second apart.
  void AddMessages(DWORD first, DWORD count) {
    std::vector<Sms> messages;
    messages.reserve(count);
    for (DWORD i = first; i < first + count; ++i)
      messages.push_back({NumberOf(i % kConversations), i % 2 ? u"R" : u"S",
                          u"第" + platform::Utf8ToUtf16(std::to_string(i)) + u"条短信：明天见。", kTime + INT64(i) * 1000});
    Add(messages);
  }

  // The view with every tab built by its loaders, then the conversations shown.
  std::unique_ptr<CVantyxSMSView> MakeConversationsView() {
    auto view = std::make_unique<CVantyxSMSView>(m_port.get());
    view->SetHost(&m_host);
    view->OnInitialUpdate();
    EXPECT_TRUE(WaitForBuilds(m_host, *view));
    EXPECT_EQ(view->SelectTab(kConversationsTab, -1), wm::SelectTab::kDone);
    EXPECT_TRUE(m_host.visible[kConversationsTab]);
    EXPECT_EQ(view->TabState(kConversationsTab), TAB_SHOWN);
    return view;
  }

};

TEST_F(SmsGridReloadTest, TheOldConversationsShowUntilTheNewAreGroupedOffTheGuiThread) {
  AddContact(u"王", u"小明", NumberOf(kConversations - 1));
  AddMessages(0, kMessages);
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  auto view = MakeConversationsView();
  const std::vector<DataViewGridGroup>& grid = m_host.grids[kConversationsTab];
  ASSERT_EQ(grid.size(), size_t(kConversations));
  ASSERT_EQ(RowsOf(grid), size_t(kMessages));
  // The newest conversation first, named by its contact.
  EXPECT_EQ(grid[0].caption, u"王小明 " + NumberOf(kConversations - 1));
  ASSERT_EQ(m_host.waits, 0);

  // The service's pass stored a message of a new conversation, the newest; its finish event
  // marked the messages changed.
  const std::u16string fresh = u"13912345678";
  Add(std::vector<Sms>{{fresh, u"R", u"新的会话：你好！", kTime + INT64(kMessages) * 1000}});
  m_port->changed = true;
  const Clock::time_point start = Clock::now();
  view->OnTimer(DATA_VIEW_TIMER_REFRESH);
  const Clock::duration handling = Clock::now() - start;
  EXPECT_LT(handling, kLongestStep);
  // The handler returned with the conversations still to group: the grid shows what it
  // showed, under the wait cursor.
  EXPECT_EQ(m_port->refreshes.load(), 1);
  EXPECT_EQ(view->TabState(kConversationsTab), TAB_RELOADING);
  EXPECT_EQ(m_host.grids[kConversationsTab].size(), size_t(kConversations));
  EXPECT_EQ(m_host.waits, 1);

  // The loop turns while the loader reads and groups: each turn is short, and until the swap
  // the old conversations stay as they were.
  int turnsWhileBuilding = 0;
  Clock::duration longest{};
  ASSERT_TRUE(testing_support::Eventually(
      [&] {
        const Clock::time_point turn = Clock::now();
        m_host.RunPosted(*view);
        longest = std::max(longest, Clock::now() - turn);
        if (view->TabState(kConversationsTab) != TAB_RELOADING) return view->TabState(kConversationsTab) == TAB_SHOWN;
        ++turnsWhileBuilding;
        EXPECT_EQ(m_host.grids[kConversationsTab].size(), size_t(kConversations));
        EXPECT_EQ(m_host.waits, 1);
        return false;
      },
      kBuildPatience));
  EXPECT_GT(turnsWhileBuilding, 0);
  EXPECT_LT(longest, kLongestStep) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  // Every conversation shows, the new one first, and the wait cursor is gone.
  const std::vector<DataViewGridGroup>& swapped = m_host.grids[kConversationsTab];
  ASSERT_EQ(swapped.size(), size_t(kConversations) + 1);
  EXPECT_EQ(RowsOf(swapped), size_t(kMessages) + 1);
  EXPECT_EQ(swapped[0].caption, fresh);
  ASSERT_EQ(swapped[0].rows.size(), 1u);
  EXPECT_EQ(swapped[0].rows[0].value, u"新的会话：你好！");
  EXPECT_EQ(swapped[1].caption, u"王小明 " + NumberOf(kConversations - 1));
  EXPECT_EQ(m_host.waits, 0);
  ASSERT_TRUE(FinishReload(m_host, *view));
}

TEST_F(SmsGridReloadTest, ConversationsGroupedByTheLoaderAreThoseGroupedInOnePiece) {
  AddContact(u"李", u"雷", NumberOf(3));
  std::vector<Sms> messages;
  for (DWORD i = 0; i < 600; ++i) {
    // Same seconds in a conversation, a number written two ways, a filed and a deleted message.
    messages.push_back({i % 7 == 0 ? u"+86" + NumberOf(i % 11) : NumberOf(i % 11), i % 3 ? u"R" : u"S",
                        u"内容" + platform::Utf8ToUtf16(std::to_string(i)), kTime + INT64(i / 2) * 1000 + i % 2,
                        i % 50 == 0 ? LONG(7) : LONG(-1), i % 45 == 0});
  }
  Add(messages);
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  auto view = MakeConversationsView();
  Add(std::vector<Sms>{{NumberOf(5), u"R", u"再来一条", kTime + 900000}});
  view->ReloadAll();
  ASSERT_TRUE(FinishReload(m_host, *view));
  ASSERT_EQ(view->TabState(kConversationsTab), TAB_SHOWN);
  const std::vector<DataViewGridGroup> sliced = m_host.grids[kConversationsTab];
  ASSERT_EQ(sliced.size(), 11u);
  m_host.grids.clear();
  ASSERT_EQ(view->ShowTab(kConversationsTab, TRUE), S_OK);
  const std::vector<DataViewGridGroup>& whole = m_host.grids[kConversationsTab];
  ASSERT_EQ(whole.size(), sliced.size());
  for (size_t g = 0; g < whole.size(); ++g) {
    EXPECT_EQ(whole[g].caption, sliced[g].caption) << g;
    ASSERT_EQ(whole[g].rows.size(), sliced[g].rows.size()) << g;
    for (size_t r = 0; r < whole[g].rows.size(); ++r) {
      EXPECT_EQ(whole[g].rows[r].name, sliced[g].rows[r].name) << g << "/" << r;
      EXPECT_EQ(whole[g].rows[r].value, sliced[g].rows[r].value) << g << "/" << r;
      EXPECT_EQ(whole[g].rows[r].image, sliced[g].rows[r].image) << g << "/" << r;
    }
  }
  EXPECT_EQ(whole[0].caption, NumberOf(5));
}

TEST_F(SmsGridReloadTest, AHiddenConversationsTabTakesItsGroupsWhenChosen) {
  AddMessages(0, 300);
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  auto view = MakeConversationsView();
  ASSERT_EQ(view->SelectTab(0, -1), wm::SelectTab::kDone);
  AddMessages(300, 1);
  view->ReloadAll();
  ASSERT_TRUE(FinishReload(m_host, *view));
  // Built while hidden: grouped, not yet handed to the grid.
  EXPECT_EQ(view->TabState(kConversationsTab), TAB_LOADED);
  EXPECT_EQ(RowsOf(m_host.grids[kConversationsTab]), 300u);
  ASSERT_EQ(view->SelectTab(kConversationsTab, -1), wm::SelectTab::kDone);
  EXPECT_EQ(view->TabState(kConversationsTab), TAB_SHOWN);
  EXPECT_EQ(RowsOf(m_host.grids[kConversationsTab]), 301u);
  EXPECT_EQ(m_host.waits, 0);
}

}  // namespace
}  // namespace views_test
