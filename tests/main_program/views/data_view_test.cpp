/*
 * Tests a data view through its SMS subclass. Each test fills the storage through the fixture,
 * creates the view against the fixture's host and port, then drives it by direct calls, timers and
 * messages. It checks what the host recorded (controls made, visibility, item counts, sort
 * markers, selection, timers, wait cursor, messages sent) alongside the view's own tab states.
 * Loaders run on other threads, so any check that depends on them first waits through Eventually,
 * AllLoaded or FinishReload.
 */
#include "main_program/views/data_view.h"

#include <gtest/gtest.h>

#include "platform/desktop/messages.h"
#include "tests/main_program/views/view_fixture.h"
#include "tests/support/thread_sync.h"

namespace views_test {
namespace {

namespace desktop = platform::desktop;
using testing_support::Eventually;

class DataViewTest : public ViewTest {
 protected:
  // The host is set before any creation call, so the controls, timers and messages that creation
  // makes are recorded in m_host; the view is only created when a test calls OnInitialUpdate or
  // CreateTabs.
  std::unique_ptr<CVantyxSMSView> MakeView() {
    auto view = std::make_unique<CVantyxSMSView>(m_port.get());
    view->SetHost(&m_host);
    return view;
  }
  // Waits until no tab is unloaded or reloading any more.
  static bool AllLoaded(CDataView& view) {
    // Polls through Eventually, so the result is false if some tab is still unloaded or reloading
    // when the patience runs out; a tab in any other state counts as loaded.
    return Eventually([&] {
      for (DWORD tab = 0; tab < view.TabCount(); ++tab)
        if (view.TabState(tab) == TAB_UNLOADED || view.TabState(tab) == TAB_RELOADING) return false;
      return true;
    });
  }
};

TEST_F(DataViewTest, CreatingTheTabsMakesEachControlStartsALoaderAndTheRefreshTimer) {
  auto view = MakeView();
  view->OnInitialUpdate();
  ASSERT_EQ(view->TabCount(), 7u);
  EXPECT_EQ(m_host.kinds[3], TAB_GRID);
  EXPECT_EQ(m_host.kinds[0], TAB_LIST);
  // The bool of a recorded timer is false here for the repeating 10000 ms refresh and true for the
  // one-shot sync timer in a later test.
  EXPECT_EQ(m_host.timers[DATA_VIEW_TIMER_REFRESH], (std::pair<DWORD, bool>{10000, false}));
  // The first message the view sends during creation hides the detail pane.
  EXPECT_EQ(m_host.sent.front().first, desktop::WM_HIDE_DETAIL_PANE);
  ASSERT_TRUE(AllLoaded(*view));
  // The first focus shows the default tab.
  view->OnSetFocus();
  EXPECT_EQ(view->CurrentTab(), 0);
  EXPECT_TRUE(m_host.visible[0]);
  EXPECT_EQ(view->TabState(0), TAB_SHOWN);
}

TEST_F(DataViewTest, AFailedControlEndsCreationWithoutLoaderOrTimer) {
  // The host fails control creation at 2, so CreateTabs stops with E_FAIL before the refresh timer
  // is ever set.
  m_host.failAt = 2;
  auto view = MakeView();
  EXPECT_EQ(view->CreateTabs(), E_FAIL);
  EXPECT_EQ(m_host.timers.count(DATA_VIEW_TIMER_REFRESH), 0u);
}

TEST_F(DataViewTest, AnEmptyDatabaseGivesTabsOfNoRowsAndNoTotal) {
  auto view = MakeView();
  view->OnInitialUpdate();
  for (DWORD tab = 0; tab < view->TabCount(); ++tab) {
    // On an empty database each tab still leaves TAB_UNLOADED once shown, and both the row count
    // and the total answer zero.
    EXPECT_EQ(view->ShowTab(tab, TRUE), S_OK) << tab;
    EXPECT_NE(view->TabState(tab), TAB_UNLOADED) << tab;
    EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_ROWS, tab, 0), 0) << tab;
    EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_TOTAL, tab, 0), 0) << tab;
  }
  EXPECT_EQ(m_host.itemCounts[0], 0u);
  EXPECT_TRUE(m_host.grids[3].empty());
}

TEST_F(DataViewTest, SelectTabReloadsOnlyForAnotherFavouritesFolder) {
  // Fields are number, a fixed "R", text, time and an optional folder: one message is in folder 7,
  // one in folder 8, one in none.
  Add(std::vector<Sms>{{u"1001", u"R", u"a", 1000, 7}, {u"1002", u"R", u"b", 2000, 8}, {u"1003", u"R", u"c", 3000}});
  auto view = MakeView();
  view->OnInitialUpdate();
  // Each step selects a tab with a folder, then states the expected current tab, favourites folder
  // and the row count on tab 4.
  struct Step {
    bool addToFolder7;  // a message is filed in folder 7 first, unseen until a reload
    DWORD tab;
    LONG folder;
    LONG current;
    LONG favorites;
    DWORD rowsOfTab4;
  };
  // Step 2 files a message in folder 7, yet tab 4 still shows 1 row because the same tab and
  // folder only show it; step 6 reloads folder 7 and finds 2. Step 4 leaves everything as step 3
  // left it.
  const Step steps[] = {
      {false, 4, 7, 4, 7, 1},   // a new folder on a favourites tab: reload
      {true, 4, 7, 4, 7, 1},    // same tab, same folder: only shown
      {false, 4, 8, 4, 8, 1},   // another folder: reload
      {false, 9, 7, 4, 8, 1},   // past the end: nothing
      {false, 0, 7, 0, 8, 1},   // no favourites tab: the folder stays
      {false, 4, 7, 4, 7, 2},   // back to folder 7: reload, the filed message is there
  };
  for (const Step& s : steps) {
    if (s.addToFolder7) Add(std::vector<Sms>{{u"1004", u"R", u"d", 4000, 7}});
    // SelectTab answers 1 in every step, even for tab 9, past the end.
    EXPECT_EQ(view->SelectTab(s.tab, s.folder), 1);
    ASSERT_TRUE(FinishReload(m_host, *view));
    EXPECT_EQ(view->CurrentTab(), s.current) << s.tab << " " << s.folder;
    EXPECT_EQ(view->FavoritesFolder(), s.favorites) << s.tab << " " << s.folder;
    EXPECT_EQ(m_host.itemCounts[4], s.rowsOfTab4) << s.tab << " " << s.folder;
    for (DWORD tab = 0; tab < view->TabCount(); ++tab)
      EXPECT_EQ(m_host.visible[tab], LONG(tab) == s.current) << tab;
  }
}

TEST_F(DataViewTest, GetSortColumnOfAnyListTabAnswersTheCurrentTab) {
  auto view = MakeView();
  view->OnInitialUpdate();
  view->SelectTab(0, -1);
  // Selecting tab 0 puts its default marker on column 3 descending.
  EXPECT_EQ(m_host.markers[0], (std::pair<int, bool>{3, false}));  // time, descending
  m_host.markers[1] = {1, true};
  // Tab 1's own marker is ignored: any list tab answers the current tab's sort column, 3, while
  // the grid and tab 7 answer -1.
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_SORT_COLUMN, 1, 0), 3);
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_SORT_COLUMN, 3, 0), -1);  // the grid
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_SORT_COLUMN, 7, 0), -1);  // past the end
}

TEST_F(DataViewTest, SortItemsDecodesColumnAndDirection) {
  Add(std::vector<Sms>{{u"200", u"R", u"x", 2000}, {u"300", u"R", u"y", 3000}, {u"100", u"R", u"z", 1000}});
  auto view = MakeView();
  view->OnInitialUpdate();
  view->SelectTab(0, -1);
  ASSERT_EQ(Column(*view, 0, 1), (std::vector<std::u16string>{u"300", u"200", u"100"}));

  // Column 3 (time), ascending.
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_ITEMS, 3 | (1 << 16), 0), 0);
  std::vector<std::u16string> numbers;
  for (DWORD row = 0; row < 3; ++row) {
    DataViewCell cell;
    view->GetCell(0, row, 1, &cell);
    numbers.push_back(cell.text);
  }
  EXPECT_EQ(numbers, (std::vector<std::u16string>{u"100", u"200", u"300"}));
  EXPECT_EQ(m_host.invalidated.back(), 0u);
  // Column 3 maps to SMS_FIELD_TIME, so the host is told the list was sorted by that field.
  EXPECT_EQ(m_host.sent.back(), (std::pair<UINT, WPARAM>{desktop::WM_DATA_VIEW_SORTED, SMS_FIELD_TIME}));

  // By field: the number column becomes the sort column, descending; again reverses it.
  m_host.markers[0] = {3, true};
  // Sorting by a field moves the marker to its column, 1, descending (300, 200, 100); a second
  // call flips it to ascending, and an unknown field such as 0x77 answers 0.
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_BY_FIELD, SMS_FIELD_NUMBER, 0), 1);
  EXPECT_EQ(m_host.markers[0], (std::pair<int, bool>{1, false}));
  EXPECT_EQ(Column(*view, 0, 1), (std::vector<std::u16string>{u"300", u"200", u"100"}));
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_BY_FIELD, SMS_FIELD_NUMBER, 0), 1);
  EXPECT_EQ(m_host.markers[0], (std::pair<int, bool>{1, true}));
  EXPECT_EQ(Column(*view, 0, 1), (std::vector<std::u16string>{u"100", u"200", u"300"}));
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_BY_FIELD, 0x77, 0), 0);
}

TEST_F(DataViewTest, TheSelectedMessagesStaySelectedThroughASort) {
  Add(std::vector<Sms>{{u"200", u"R", u"x", 2000}, {u"300", u"R", u"y", 3000}, {u"100", u"R", u"z", 1000},
                       {u"400", u"R", u"w", 4000}});
  auto view = MakeView();
  view->OnInitialUpdate();
  view->SelectTab(0, -1);
  ASSERT_EQ(Column(*view, 0, 1), (std::vector<std::u16string>{u"400", u"300", u"200", u"100"}));
  // Rows 1 and 3 hold 300 and 100; after the ascending sort those records sit at rows 0 and 2, so
  // the selection follows the records.
  m_host.selected[0] = {1, 3};  // 300 and 100
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_ITEMS, 3 | (1 << 16), 0), 0);
  ASSERT_EQ(Column(*view, 0, 1), (std::vector<std::u16string>{u"100", u"200", u"300", u"400"}));
  EXPECT_EQ(m_host.selected[0], (std::vector<DWORD>{0, 2}));
}

TEST_F(DataViewTest, TheListKeepsTheCountShownWhileALoaderRebuildsItsRows) {
  Add(std::vector<Sms>{{u"1", u"R", u"a", 1000}, {u"2", u"R", u"b", 2000}, {u"3", u"R", u"c", 3000}});
  auto view = MakeView();
  view->OnInitialUpdate();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  ASSERT_EQ(view->ShownRows(0), 3u);
  {
    // Records 0 and 1 (numbers 1 and 2) are marked under the write lock and flushed, so a reload
    // counts only record 2.
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
    ASSERT_TRUE(SUCCEEDED(db->MarkRecord(0)));
    ASSERT_TRUE(SUCCEEDED(db->MarkRecord(1)));
    ASSERT_EQ(db->Flush(), S_OK);
  }
  // The current list is hidden: the reload leaves it to a loader.
  m_host.visible[0] = false;
  view->ReloadAll();
  ASSERT_TRUE(AllLoaded(*view));
  // The loader now reports 1 row while the list still shows 3: row 0 already shows the remaining
  // message, and row 2, past the new row map, reads as empty text with image -1.
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_ROWS, 0, 0), 1);
  EXPECT_EQ(view->ShownRows(0), 3u);
  DataViewCell cell;
  view->GetCell(0, 0, 1, &cell);
  EXPECT_EQ(cell.text, u"3");
  cell = {};
  view->GetCell(0, 2, 1, &cell);  // past the row map
  EXPECT_EQ(cell.text, u"");
  EXPECT_EQ(cell.image, -1);
}

TEST_F(DataViewTest, ViewsDestroyedWhileLoadersRunAreClean) {
  std::vector<Sms> many;
  for (int i = 0; i < 300; ++i) many.push_back({u"1380000" + std::u16string(1, char16_t(u'0' + i % 10)), u"R", u"t", i});
  Add(many);
  // Each round's view goes out of scope while its four extra loaders and the reload may still run;
  // only the final view's completed loads are checked.
  for (int round = 0; round < 5; ++round) {
    auto view = MakeView();
    view->OnInitialUpdate();
    for (int i = 0; i < 4; ++i) view->StartLoader();
    view->ReloadAll();
  }
  // A loader that ran to its end posted each tab it loaded.
  auto view = MakeView();
  view->OnInitialUpdate();
  ASSERT_TRUE(AllLoaded(*view));
  // The host's lock is held because loaders write refreshed from their own threads.
  std::lock_guard<std::mutex> guard(m_host.lock);
  EXPECT_FALSE(m_host.refreshed.empty());
}

TEST_F(DataViewTest, TimerRefreshRebindsAndReloadsWhenTheDataChanged) {
  Add(std::vector<Sms>{{u"1", u"R", u"a", 1000}});
  auto view = MakeView();
  view->OnInitialUpdate();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  m_host.visible[0] = true;
  Add(std::vector<Sms>{{u"2", u"R", u"b", 2000}});
  // Without the port reporting a change, the timer neither rebinds nor reloads, though a second
  // message was stored.
  view->OnTimer(DATA_VIEW_TIMER_REFRESH);
  EXPECT_EQ(m_port->refreshes.load(), 0);
  EXPECT_EQ(m_host.itemCounts[0], 1u);

  // Once the port reports a change, the timer rebinds once and the list keeps its old row under
  // the wait cursor until the reload finishes.
  m_port->changed = true;
  view->OnTimer(DATA_VIEW_TIMER_REFRESH);
  EXPECT_EQ(m_port->refreshes.load(), 1);
  // The list shows its row while a loader builds it again, under the wait cursor.
  EXPECT_EQ(m_host.itemCounts[0], 1u);
  EXPECT_EQ(m_host.waits, 1);
  ASSERT_TRUE(FinishReload(m_host, *view));
  EXPECT_EQ(m_host.itemCounts[0], 2u);
  EXPECT_EQ(m_host.waits, 0);
}

TEST_F(DataViewTest, TheSyncTimerIsOneShotAndSynchronisesOnce) {
  auto view = MakeView();
  view->OnInitialUpdate();
  view->RestartSyncTimer();
  // The sync timer is one-shot at 15000 ms; firing it synchronises once and removes it.
  EXPECT_EQ(m_host.timers[DATA_VIEW_TIMER_SYNC], (std::pair<DWORD, bool>{15000, true}));
  view->OnMessage(desktop::WM_TIMER, DATA_VIEW_TIMER_SYNC, 0);
  EXPECT_EQ(m_port->synchronisations.load(), 1);
  EXPECT_EQ(m_host.timers.count(DATA_VIEW_TIMER_SYNC), 0u);
}

TEST_F(DataViewTest, FindTextReloadsAndFiltersByNumber) {
  Add(std::vector<Sms>{{u"13800001111", u"R", u"a", 1000}, {u"13900002222", u"R", u"b", 2000}});
  // The contact key filter is built before the find that relies on it.
  ASSERT_EQ(m_doc->BuildContactKeyFilter(), S_OK);
  auto view = MakeView();
  view->OnInitialUpdate();
  view->SelectTab(0, -1);
  m_host.visible[0] = true;
  const std::u16string find = u"13900002222";
  // The find text goes in lParam: only the matching number is listed while the total stays 2, and
  // a find with lParam 0 lists both again.
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_FIND, 0, LPARAM(find.c_str())), 0);
  ASSERT_TRUE(FinishReload(m_host, *view));
  EXPECT_EQ(m_host.itemCounts[0], 1u);
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_TOTAL, 0, 0), 2);
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_FIND, 0, 0), 0);
  ASSERT_TRUE(FinishReload(m_host, *view));
  EXPECT_EQ(m_host.itemCounts[0], 2u);
}

TEST_F(DataViewTest, SelectedRowsOfListTabsOnly) {
  auto view = MakeView();
  view->OnInitialUpdate();
  m_host.selected[0] = {1, 4};
  m_host.selected[3] = {0};
  std::vector<DWORD> rows;
  // Selection is read from list tabs only: grid tab 3 answers 0 and empties the output, and tab 9
  // with a null output answers 0.
  EXPECT_EQ(view->GetSelectedRows(0, &rows), 2u);
  EXPECT_EQ(rows, (std::vector<DWORD>{1, 4}));
  EXPECT_EQ(view->GetSelectedRows(3, &rows), 0u);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(view->GetSelectedRows(9, nullptr), 0u);
}

}  // namespace
}  // namespace views_test
