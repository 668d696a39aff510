// Tabs opened for the first time over a large account (a view's first focus after the start,
// a tab or a favourites folder chosen): the window's step returns before the rows are built,
// the tab shows empty under the wait cursor while it is current and has no selection to act
// on, the loop keeps turning while a loader builds it, and its rows (or conversations) land
// in one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "main_program/views/sms_view.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/base/convert.h"
#include "tests/main_program/views/view_fixture.h"

namespace views_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kRecords = 200000;
constexpr DWORD kConversations = 20000;
constexpr DWORD kConversationsTab = 3;
constexpr DWORD kFavoritesTab = 4;
// The view's first focus opens its default tab (0), as after the start or a login.
constexpr LONG kFocus = -2;
// 2013-06-09 08:05:03 UTC.
constexpr INT64 kTime = 1370765103000;

std::u16string NumberOf(DWORD conversation) {
  return u"138" + platform::Utf8ToUtf16(std::to_string(10000000 + conversation));
}

// Message i's folder: every 97th is filed in folder 7, the one after it in folder 8.
LONG FolderOf(DWORD i) { return i % 97 == 0 ? 7 : (i % 97 == 1 ? 8 : -1); }

// One opening of a tab the view never built.
struct Opening {
  const char* what;
  DWORD tab;
  LONG folder;  // SelectTab's folder, or kFocus
  LONG before;  // a folder the tab showed first, -1 none
  DWORD rows;   // the rows of a list, or the conversations of a grid
};

class DataViewFirstOpenTest : public ViewTest {
 protected:
  // Messages in kConversations conversations, one second apart, received and sent in turn,
  // some filed (FolderOf).
  void AddMessages() {
    std::vector<Sms> messages;
    messages.reserve(kRecords);
    for (DWORD i = 0; i < kRecords; ++i)
      messages.push_back({NumberOf(i % kConversations), i % 2 ? u"R" : u"S",
                          u"第" + platform::Utf8ToUtf16(std::to_string(i)) + u"条短信：明天见。",
                          kTime + INT64(i) * 1000, FolderOf(i)});
    Add(messages);
  }

  static DWORD MessagesWhere(const std::function<bool(DWORD)>& keep) {
    DWORD count = 0;
    for (DWORD i = 0; i < kRecords; ++i) count += keep(i) ? 1 : 0;
    return count;
  }

  // The opening as the window makes it, over a view made for it; then the loop's turns until
  // the tab shows its rows.
  void Open(CRecordView& view, FakeHost& host, const Opening& o) {
    SCOPED_TRACE(o.what);
    view.SetHost(&host);
    if (o.before >= 0) {
      view.OnInitialUpdate();
      view.SelectTab(o.tab, o.before);
      ASSERT_TRUE(testing_support::Eventually(
          [&] { return host.RunPosted(view), view.TabState(o.tab) == TAB_SHOWN; }, kBuildPatience));
      ASSERT_GT(host.itemCounts[o.tab], 0u);
    }
    Clock::duration opening{};
    bool grid = false;
    {
      // No loader reads a slice before the opening: the tab has never been built.
      platform::AutoLock held(m_doc->ViewsLock());
      if (o.before < 0) view.OnInitialUpdate();
      grid = view.TabKind(o.tab) == TAB_GRID;
      // A selection the list held: it names no record while the tab is built.
      host.selected[o.tab] = {0};
      const Clock::time_point start = Clock::now();
      if (o.folder == kFocus) view.OnSetFocus();
      else EXPECT_EQ(view.SelectTab(o.tab, o.folder), wm::SelectTab::kDone);
      opening = Clock::now() - start;
      EXPECT_EQ(view.CurrentTab(), LONG(o.tab));
      EXPECT_TRUE(host.visible[o.tab]);
      // Shown at once, empty, under the wait cursor.
      EXPECT_EQ(view.TabState(o.tab), TAB_RELOADING);
      EXPECT_EQ(host.waits, 1);
      if (grid) {
        EXPECT_TRUE(host.grids[o.tab].empty());
      } else {
        EXPECT_EQ(view.ShownRows(o.tab), 0u);
        EXPECT_EQ(host.itemCounts[o.tab], 0u);
        EXPECT_EQ(view.GetSelectedRows(o.tab, nullptr), 0u);
      }
    }
    EXPECT_LT(opening, kLongestStep) << std::chrono::duration_cast<std::chrono::milliseconds>(opening).count()
                                     << " ms";

    // The loop turns while a loader builds the tab: what the loaders posted, then a repaint of
    // the first rows of the list.
    int turnsWhileBuilding = 0;
    Clock::duration longest{};
    ASSERT_TRUE(testing_support::Eventually(
        [&] {
          const bool building = view.TabState(o.tab) == TAB_RELOADING;
          const Clock::time_point turn = Clock::now();
          host.RunPosted(view);
          for (DWORD row = 0; row < 3 && !grid; ++row) {
            DataViewCell cell;
            view.GetCell(o.tab, row, 1, &cell);
          }
          longest = std::max(longest, Clock::now() - turn);
          if (building && view.TabState(o.tab) == TAB_RELOADING) {
            ++turnsWhileBuilding;
            EXPECT_EQ(host.waits, 1);
            if (!grid) {
              EXPECT_EQ(host.itemCounts[o.tab], 0u);
            }
          }
          return view.TabState(o.tab) == TAB_SHOWN;
        },
        kBuildPatience));
    EXPECT_GT(turnsWhileBuilding, 0);
    EXPECT_LT(longest, kLongestStep) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                                     << " ms";
    // Every row shows, and the wait cursor is gone.
    EXPECT_EQ(host.waits, 0);
    if (grid) {
      EXPECT_EQ(host.grids[o.tab].size(), size_t(o.rows));
    } else {
      EXPECT_EQ(view.ShownRows(o.tab), o.rows);
      EXPECT_EQ(host.itemCounts[o.tab], o.rows);
      DataViewCell last;
      view.GetCell(o.tab, o.rows - 1, 1, &last);
      EXPECT_FALSE(last.text.empty());
    }
  }
};

TEST_F(DataViewFirstOpenTest, AContactTabOpenedForTheFirstTimeShowsAtOnceAndItsRowsLandWhileTheLoopTurns) {
  FillContacts(0, kRecords);
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  const Opening openings[] = {
      {"the contact view's first focus", 0, kFocus, -1, kRecords},
      {"the company tab chosen", 2, -1, -1, kRecords},
  };
  for (const Opening& o : openings) {
    FakeHost host;
    CVantyxContactView view(m_port.get());
    Open(view, host, o);
  }
}

TEST_F(DataViewFirstOpenTest, AnSmsTabOrFolderOpenedForTheFirstTimeShowsAtOnceAndItsRowsLandWhileTheLoopTurns) {
  AddMessages();
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  const DWORD unfiled = MessagesWhere([](DWORD i) { return FolderOf(i) < 0; });
  const DWORD received = MessagesWhere([](DWORD i) { return i % 2 == 1 && FolderOf(i) < 0; });
  const DWORD folder7 = MessagesWhere([](DWORD i) { return FolderOf(i) == 7; });
  const DWORD folder8 = MessagesWhere([](DWORD i) { return FolderOf(i) == 8; });
  ASSERT_NE(folder7, 0u);
  const Opening openings[] = {
      {"the SMS view's first focus", 0, kFocus, -1, unfiled},
      {"the inbox chosen", 1, -1, -1, received},
      {"the conversations chosen", kConversationsTab, -1, -1, kConversations},
      {"a favourites folder chosen", kFavoritesTab, 7, -1, folder7},
      // The rows of folder 7 are not shown as folder 8's.
      {"another folder chosen on the favourites tab", kFavoritesTab, 8, 7, folder8},
  };
  for (const Opening& o : openings) {
    FakeHost host;
    CVantyxSMSView view(m_port.get());
    Open(view, host, o);
  }
}

}  // namespace
}  // namespace views_test
