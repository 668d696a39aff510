// A reload of a large contact list: the GUI thread's handling returns before the rows are
// built again, the list keeps its rows (under the wait cursor) meanwhile, what the GUI thread
// does between (cells read for a repaint, a tab switch) is answered within a slice, and the
// new rows land in one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "main_program/views/vantyx_contact_view.h"
#include "platform/base/convert.h"
#include "tests/main_program/views/view_fixture.h"

namespace views_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kContacts = 200000;

class DataViewReloadTest : public ViewTest {
 protected:
  // The view over the filled contacts, every tab built, tab 0 current and shown.
  std::unique_ptr<CVantyxContactView> MakeBuiltView() {
    auto view = std::make_unique<CVantyxContactView>(m_port.get());
    view->SetHost(&m_host);
    view->OnInitialUpdate();
    EXPECT_TRUE(ChooseTab(m_host, *view, 0));
    m_host.visible[0] = true;
    EXPECT_TRUE(WaitForBuilds(m_host, *view));
    return view;
  }

  // One turn of the GUI thread's loop while a reload runs: what the loaders posted, then a
  // repaint of the first rows of the current list. How long the turn took.
  Clock::duration Turn(CDataView& view) {
    const Clock::time_point start = Clock::now();
    m_host.RunPosted(view);
    for (DWORD row = 0; row < 3; ++row) {
      DataViewCell cell;
      static_cast<CVantyxContactView&>(view).GetCell(DWORD(view.CurrentTab()), row, 1, &cell);
    }
    return Clock::now() - start;
  }
};

TEST_F(DataViewReloadTest, TheRefreshReturnsBeforeTheRowsAreBuiltAndTheLoopAnswersMeanwhile) {
  FillContacts(0, kContacts);
  auto view = MakeBuiltView();
  ASSERT_EQ(view->ShownRows(0), kContacts);
  ASSERT_EQ(m_host.waits, 0);

  // The service's pass stored one more contact; its event marked the contacts changed.
  FillContacts(kContacts, 1);
  m_port->changed = true;
  const Clock::time_point start = Clock::now();
  view->OnTimer(DATA_VIEW_TIMER_REFRESH);
  const Clock::duration handling = Clock::now() - start;
  // The handler returned with the rows still to build: the list shows what it showed, and waits.
  EXPECT_EQ(m_port->refreshes.load(), 1);
  EXPECT_EQ(view->TabState(0), TAB_RELOADING);
  EXPECT_EQ(view->ShownRows(0), kContacts);
  EXPECT_EQ(m_host.itemCounts[0], kContacts);
  EXPECT_EQ(m_host.waits, 1);
  EXPECT_LT(handling, kLongestStep);

  // The loop turns while the loader builds: a repaint is answered within a slice, and so is
  // a switch to tab 2, built before, which shows those rows at once and waits for the new.
  int turnsWhileBuilding = 0;
  bool switched = false;
  Clock::duration longest{};
  ASSERT_TRUE(testing_support::Eventually(
      [&] {
        const bool building = view->TabState(0) == TAB_RELOADING;
        longest = std::max(longest, Turn(*view));
        if (building) ++turnsWhileBuilding;
        if (!switched && turnsWhileBuilding > 0) {
          switched = true;
          const Clock::time_point select = Clock::now();
          EXPECT_EQ(view->SelectTab(2, -1), wm::SelectTab::kDone);
          longest = std::max(longest, Clock::now() - select);
          EXPECT_TRUE(m_host.visible[2]);
          EXPECT_FALSE(m_host.visible[0]);
          if (view->TabState(2) == TAB_RELOADING) {
            EXPECT_EQ(m_host.itemCounts[2], kContacts);
            EXPECT_EQ(m_host.waits, 1);
            // Its rows may name other records until the new ones are installed: none is selected.
            m_host.selected[2] = {0};
            EXPECT_EQ(view->GetSelectedRows(2, nullptr), 0u);
          }
        }
        return view->TabState(2) == TAB_SHOWN;
      },
      kBuildPatience));
  EXPECT_GT(turnsWhileBuilding, 0);
  EXPECT_LT(longest, kLongestStep) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  // The new rows landed in one step, the wait cursor gone.
  EXPECT_EQ(view->ShownRows(2), kContacts + 1);
  EXPECT_EQ(m_host.itemCounts[2], kContacts + 1);
  EXPECT_EQ(m_host.waits, 0);
  // Tab 0, left while it was built again, has its new rows.
  ASSERT_TRUE(WaitForBuilds(m_host, *view));
  EXPECT_EQ(view->TabState(0), TAB_LOADED);
  EXPECT_EQ(view->OnMessage(wm::GetRows::kId, 0, 0), LRESULT(kContacts + 1));
}

TEST_F(DataViewReloadTest, RowsBuiltInSlicesAreThoseOfABuildInOnePiece) {
  FillContacts(0, 3000);
  auto view = MakeBuiltView();
  FillContacts(3000, 1);
  view->ReloadAll();
  ASSERT_TRUE(WaitForBuilds(m_host, *view));
  view->StopLoaders();
  m_host.RunPosted(*view);
  const auto rowsOf = [&] {
    std::vector<std::u16string> texts;
    for (DWORD row = 0; row < view->ShownRows(0); ++row) {
      DataViewCell cell;
      view->GetCell(0, row, 1, &cell);
      texts.push_back(cell.text);
    }
    return texts;
  };
  const std::vector<std::u16string> sliced = rowsOf();
  ASSERT_EQ(sliced.size(), 3001u);
  ASSERT_EQ(view->ShowTab(0, TRUE), S_OK);
  EXPECT_EQ(rowsOf(), sliced);
}

TEST_F(DataViewReloadTest, ASortChosenWhileTheLoaderRebuildsIsTheOrderTheNewRowsTake) {
  FillContacts(0, 1000);
  auto view = MakeBuiltView();
  FillContacts(1000, 1);
  view->ReloadAll();
  // Column 2 (mobile), ascending: a build in flight sorts by name, and is dropped.
  view->OnSortItems(wm::SortItems{2, true, 0});
  ASSERT_TRUE(WaitForBuilds(m_host, *view));
  view->StopLoaders();
  m_host.RunPosted(*view);
  ASSERT_EQ(view->ShownRows(0), 1001u);
  DataViewCell first, last;
  view->GetCell(0, 0, 2, &first);
  view->GetCell(0, 1000, 2, &last);
  EXPECT_EQ(first.text, u"1390");
  EXPECT_EQ(last.text, u"139999");
}

}  // namespace
}  // namespace views_test
