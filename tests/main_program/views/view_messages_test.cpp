// The messages whose packing is more than one value per parameter: signed values, two
// values in one parameter, pointers.
#include "main_program/views/view_messages.h"

#include <gtest/gtest.h>

namespace {

using wm::PackedMessage;

// Each case packs a Refresh and checks all three message words, then unpacks them and checks the
// fields and CountsOne. kAllSubViews travels as WPARAM(-1), every bit set, and `how` goes
// unchanged in lParam.
TEST(ViewMessagesTest, RefreshCarriesASignedSubViewAndHowToRefresh) {
  struct Case {
    const char* name;
    wm::Refresh refresh;
    WPARAM wParam;
    // CountsOne is expected true only for a single sub-view asking for a count, with or without
    // the caption. All sub-views, a rebuild, or an unknown kind such as 7 give false.
    bool countsOne;
  } cases[] = {
      {"all sub-views rebuild", {wm::kAllSubViews, wm::REFRESH_REBUILD}, WPARAM(-1), false},
      {"all sub-views, a count asked: still a rebuild", {wm::kAllSubViews, wm::REFRESH_COUNT}, WPARAM(-1), false},
      {"one count", {3, wm::REFRESH_COUNT}, 3, true},
      {"one count with the caption", {4, wm::REFRESH_COUNT_AND_CAPTION}, 4, true},
      {"a tab loaded: rebuild", {2, wm::REFRESH_REBUILD}, 2, false},
      {"an unknown kind rebuilds", {2, 7}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedMessage packed = c.refresh.Pack();
    EXPECT_EQ(packed, (PackedMessage{platform::desktop::WM_DATA_VIEW_REFRESH, c.wParam, c.refresh.how}));
    const wm::Refresh back = wm::Refresh::Unpack(packed.wParam, packed.lParam);
    EXPECT_EQ(back.subView, c.refresh.subView);
    EXPECT_EQ(back.how, c.refresh.how);
    EXPECT_EQ(back.CountsOne(), c.countsOne);
  }
}

TEST(ViewMessagesTest, SelectTabCarriesASignedFolder) {
  // A folder of -1 must come back as -1, so lParam carries the signed value, sign-extended, and
  // the tab rides in wParam.
  for (const wm::SelectTab select : {wm::SelectTab{5, 8}, wm::SelectTab{0, -1}, wm::SelectTab{6, 0}}) {
    const PackedMessage packed = select.Pack();
    EXPECT_EQ(packed.lParam, LPARAM(select.folder));
    const wm::SelectTab back = wm::SelectTab::Unpack(packed.wParam, packed.lParam);
    EXPECT_EQ(back.tab, select.tab);
    EXPECT_EQ(back.folder, select.folder);
  }
}

// In wParam, the low byte is the column and the bits from 16 up select ascending only when they
// equal exactly 1. The tab travels in lParam. For example, 0x1ff | 1<<16 decodes to column 0xff,
// ascending.
TEST(ViewMessagesTest, SortItemsPacksColumnAndDirectionIntoWParam) {
  struct Case {
    const char* name;
    WPARAM wParam;
    LPARAM lParam;
    DWORD column;
    bool ascending;
    DWORD tab;
  } cases[] = {
      {"descending", 3, 1, 3, false, 1},
      {"ascending", 3 | (1 << 16), 2, 3, true, 2},
      {"only the low byte is the column", 0x1ff | (1 << 16), 0, 0xff, true, 0},
      {"bits 16 and up other than 1 are descending", 2 | (3 << 16), 5, 2, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wm::SortItems sort = wm::SortItems::Unpack(c.wParam, c.lParam);
    EXPECT_EQ(sort.column, c.column);
    EXPECT_EQ(sort.ascending, c.ascending);
    EXPECT_EQ(sort.tab, c.tab);
    // Re-packing the decoded fields need not reproduce c.wParam; for 0x1ff the dropped bit is
    // lost. It only has to decode to the same column, direction and tab.
    const PackedMessage again = wm::SortItems{c.column, c.ascending, c.tab}.Pack();
    const wm::SortItems back = wm::SortItems::Unpack(again.wParam, again.lParam);
    EXPECT_EQ(back.column, c.column);
    EXPECT_EQ(back.ascending, c.ascending);
    EXPECT_EQ(back.tab, c.tab);
  }
}

// GetTab carries its pointer in wParam with lParam 0, and Find carries it in lParam with wParam 0.
// Null pointers round-trip too.
TEST(ViewMessagesTest, PointersTravelUnchanged) {
  int tab = -1;
  for (int* pointer : {&tab, static_cast<int*>(nullptr)}) {
    const PackedMessage packed = wm::GetTab{pointer}.Pack();
    EXPECT_EQ(packed.lParam, 0);
    EXPECT_EQ(wm::GetTab::Unpack(packed.wParam, packed.lParam).tab, pointer);
  }
  // Only the pointer value is compared after unpacking; the text's contents are never read.
  const WCHAR text[] = u"张";
  for (const WCHAR* pointer : {static_cast<const WCHAR*>(text), static_cast<const WCHAR*>(nullptr)}) {
    const PackedMessage packed = wm::Find{pointer}.Pack();
    EXPECT_EQ(packed.wParam, 0u);
    EXPECT_EQ(wm::Find::Unpack(packed.wParam, packed.lParam).text, pointer);
  }
}

}  // namespace
