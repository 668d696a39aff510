/*
 * Tests for the message and call-log record views. Each test lays records and contacts through the
 * fixture, builds a view hosted on the fake host m_host, chooses tabs, and checks what the view
 * reports: host row and grid contents, GetCell results, the enabled state of commands, and the
 * order after a sort message sent to OnMessage. The import tests take the write lock, open the
 * database themselves, and call the import functions directly with hand-built columns and a
 * duplicate index built from the times already stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "main_program/doc/quick_sort.h"
#include "main_program/views/record_import.h"
#include "main_program/views/view_commands.h"
#include "platform/base/convert.h"
#include "platform/desktop/messages.h"
#include "tests/main_program/views/view_fixture.h"
#include "tests/support/database_aside.h"

namespace views_test {
namespace {

namespace desktop = platform::desktop;
using Texts = std::vector<std::u16string>;

// Takes the texts by value and returns them sorted, so a tab's contents compare equal whatever
// order its rows are shown in.
Texts Sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Shared by the message and call-log tests; View must be constructible from the fixture's port and
// accept SetHost and OnInitialUpdate.
template <class View>
class RecordViewTest : public ViewTest {
 protected:
  // The view is hosted on m_host before its initial update, so what it reports later can be read
  // back from m_host.
  std::unique_ptr<View> MakeView() {
    auto view = std::make_unique<View>(m_port.get());
    view->SetHost(&m_host);
    view->OnInitialUpdate();
    return view;
  }
  // The numbers of a list tab, in any order.
  Texts Numbers(View& view, DWORD tab) { return Sorted(Column(view, tab, 1)); }
  // The captions and row names of a grid tab.
  std::vector<std::pair<std::u16string, Texts>> Grid(View& view, DWORD tab) {
    // Showing the tab is what fills m_host.grids[tab]. Each row is rendered as name|value|image,
    // with the image as a single character, so only images 0 to 9 read as a digit.
    EXPECT_EQ(view.ShowTab(tab, TRUE), S_OK);
    std::vector<std::pair<std::u16string, Texts>> groups;
    for (const DataViewGridGroup& g : m_host.grids[tab]) {
      Texts rows;
      for (const DataViewGridRow& r : g.rows) rows.push_back(r.name + u"|" + r.value + u"|" + char16_t(u'0' + r.image));
      groups.push_back({g.caption, rows});
    }
    return groups;
  }
};

using SmsViewTest = RecordViewTest<CVantyxSMSView>;
using CallLogViewTest = RecordViewTest<CVantyxCallLogView>;

// The messages include mixed-case and two-letter directions, an empty number, bin-marked records
// and two folders (7 and 8), so each tab's rule shows in which numbers it keeps.
TEST_F(SmsViewTest, EachTabShowsItsMessages) {
  Add(std::vector<Sms>{
      {u"100", u"R", u"in", 1000},
      {u"101", u"r", u"in, lower case", 2000},
      {u"102", u"Rx", u"out, two letters", 3000},
      {u"103", u"", u"no direction", 4000},
      {u"104", u"R", u"filed", 5000, 7},
      {u"", u"R", u"no number", 6000},
      {u"", u"R", u"no number, deleted", 6500, -1, true},
      {u"105", u"S", u"deleted", 7000, -1, true},
      {u"106", u"S", u"filed, deleted", 8000, 7, true},
      {u"107", u"S", u"another folder", 9000, 8},
  });
  auto view = MakeView();
  struct Case {
    LONG folder;  // the favourites folder chosen first (-1 none)
    DWORD tab;
    Texts numbers;
  };
  // From the expected lists: tab 0 holds unfiled, unmarked messages that have a number, whatever
  // their direction. Tab 1 holds direction R in either case, and tab 2 holds S or Rx. Both add the
  // chosen folder's messages of that direction; 103, with no direction, is in neither. Tabs 4 and
  // 5 hold only the chosen folder. Tab 6 holds the bin, without the number-less record.
  const Case cases[] = {
      {-1, 0, {u"100", u"101", u"102", u"103"}},
      {-1, 1, {u"100", u"101"}},
      {-1, 2, {u"102"}},
      {-1, 6, {u"105", u"106"}},
      {7, 0, {u"100", u"101", u"102", u"103"}},  // a folder never in tab 0
      {7, 1, {u"100", u"101", u"104"}},          // the chosen folder in the inbox
      {7, 4, {u"104"}},
      {7, 5, {u"104"}},
      {8, 2, {u"102", u"107"}},
      {8, 4, {u"107"}},
      {7, 6, {u"105", u"106"}},
  };
  for (const Case& c : cases) {
    // Choosing tab 4 with the case's folder first picks the folder; the tab under test is then
    // shown with that folder still chosen.
    ASSERT_TRUE(ChooseTab(m_host, *view, 4, c.folder));
    ASSERT_TRUE(ChooseTab(m_host, *view, c.tab, c.folder));
    EXPECT_EQ(Numbers(*view, c.tab), c.numbers) << "folder " << c.folder << " tab " << c.tab;
  }
  // The conversations hold what tab 0 holds.
  ASSERT_TRUE(ChooseTab(m_host, *view, 4));
  // Tab 0 has four messages with four different numbers, so the conversation grid has four groups.
  EXPECT_EQ(Grid(*view, 3).size(), 4u);
}

// An install replaced the database with one that lacks the account: once the views hear
// it (the document's status pass), no row or conversation of the old database is shown.
TEST_F(SmsViewTest, ADatabaseReplacedWithoutTheAccountLeavesNothingShown) {
  Add(std::vector<Sms>{{u"100", u"R", u"in", 1000}, {u"101", u"S", u"out", 2000}});
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  ASSERT_EQ(Numbers(*view, 0), (Texts{u"100", u"101"}));
  ASSERT_EQ(Grid(*view, 3).size(), 2u);
  // The fixture's storage is dropped before the database is moved aside and another account's
  // storage is created in its place.
  m_storage.Reset();
  const std::string aside = m_root / "aside";
  std::filesystem::create_directories(aside);
  ASSERT_EQ(testing_support::SetDatabaseAside(platform::Utf8ToUtf16(aside)), S_OK);
  ASSERT_EQ(ServiceStorageCreateStorage(u"other@example.com", u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                        u"/receive", u"code"),
            S_OK);
  // The status pass is what notices the account is gone; the view learns of it only through the
  // filter hint that follows.
  m_doc->UpdateFrameStatus();
  ASSERT_TRUE(m_doc->AccountGone());
  view->OnUpdate(DOC_HINT_FILTER);
  EXPECT_EQ(view->ShowTab(0, TRUE), S_OK);
  EXPECT_EQ(view->ShownRows(0), 0u);
  EXPECT_EQ(m_host.itemCounts[0], 0u);
  EXPECT_TRUE(Grid(*view, 3).empty());
}

TEST_F(SmsViewTest, CellsShowDirectionTimeContactAndCutText) {
  // 300 characters is longer than DATA_VIEW_CELL_MAX, so column 4 must come back cut to exactly
  // that size.
  const std::u16string longText(300, u'长');
  Add(std::vector<Sms>{{u"13800001111", u"R", longText, 1370765103000}, {u"13900002222", u"S", u"短信", 1370765104000}});
  AddContact(u"张", u"三", u"13800001111");
  // The number index is built after the contact is added and before the view exists, so column 2
  // can show the contact's name for the number.
  ASSERT_EQ(m_doc->BuildContactNumberIndex(), S_OK);
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  // Row 0 is the newest message.
  DataViewCell cell;
  view->GetCell(0, 0, 0, &cell);
  // The sent message is one second newer than the received one, so it is row 0.
  EXPECT_EQ(cell.image, 1);  // sent
  cell = {};
  view->GetCell(0, 1, 0, &cell);
  EXPECT_EQ(cell.image, 2);  // received
  cell = {};
  view->GetCell(0, 1, 2, &cell);
  EXPECT_EQ(cell.text, u"张三");
  cell = {};
  view->GetCell(0, 1, 4, &cell);
  EXPECT_EQ(cell.text.size(), DATA_VIEW_CELL_MAX);
  cell = {};
  view->GetCell(0, 1, 3, &cell);
  std::u16string expected;
  ASSERT_TRUE(CRecordView::TimeText(1370765103000, &expected));
  EXPECT_EQ(cell.text, expected);
  // The time cell equals TimeText's own rendering of the stored milliseconds, 19 characters long.
  EXPECT_EQ(cell.text.size(), 19u);
}

// 13800001111 and +8613800001111 fall in one group, captioned with the number of its newest
// message (a2 at 3000000). That group comes first; 555 and 13900002222 tie at 2000000.
TEST_F(SmsViewTest, ConversationsAreGroupedByNumberNewestFirst) {
  Add(std::vector<Sms>{
      {u"13800001111", u"R", u"a1", 1000000},
      {u"13900002222", u"S", u"b1", 2000000},
      {u"+8613800001111", u"S", u"a2", 3000000},
      {u"555", u"R", u"c1", 2000000},
  });
  AddContact(u"李", u"四", u"13900002222");
  ASSERT_EQ(m_doc->BuildContactNumberIndex(), S_OK);
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 3));
  const auto groups = Grid(*view, 3);
  ASSERT_EQ(groups.size(), 3u);
  // Newest group first; equal times: the later number text ("+86555" after "+8613900002222") first.
  EXPECT_EQ(groups[0].first, u"+8613800001111");
  EXPECT_EQ(groups[1].first, u"555");
  // A group whose number has a contact is captioned with the name, a space, then the number.
  EXPECT_EQ(groups[2].first, u"李四 13900002222");
  ASSERT_EQ(groups[0].second.size(), 2u);
  // Within a group rows are newest first: a2 was sent (image 1), a1 was received (image 2).
  EXPECT_NE(groups[0].second[0].find(u"|a2|1"), std::u16string::npos);
  EXPECT_NE(groups[0].second[1].find(u"|a1|2"), std::u16string::npos);
}

// The numbers of the shown rows of a list tab, as they are (no new build).
Texts ShownNumbers(CRecordView& view, DWORD tab) {
  // Reads column 1 of each shown row through GetCell, up to ShownRows, so the order is the view's
  // present one.
  Texts numbers;
  for (DWORD row = 0; row < view.ShownRows(tab); ++row) {
    DataViewCell cell;
    view.GetCell(tab, row, 1, &cell);
    numbers.push_back(cell.text);
  }
  return numbers;
}

// The time keys of record indexes, compared as the time sort compares them: never equal.
struct TimeKeys {
  std::vector<INT64> times;
  // -1 sorts descending and 1 ascending, matching the view's default and reversed time sorts.
  int sign = -1;
};

int CompareTimes(void* context, const void* a, const void* b) {
  const auto* keys = static_cast<const TimeKeys*>(context);
  const INT64 x = keys->times[*static_cast<const DWORD*>(a)], y = keys->times[*static_cast<const DWORD*>(b)];
  // Never returns 0: equal keys give 1 times sign, so with sign -1 two records at 1000 compare as
  // -1. Ties are placed by the quicksort's own steps, reproducible by running it again.
  return (x < y ? -1 : 1) * keys->sign;
}

// Equal times fall where the row-map quicksort's steps put them, whether the keys came
// with the build's filter or are read again by a sort of the shown list.
TEST_F(SmsViewTest, EqualTimesFallWhereTheRowMapQuickSortPutsThem) {
  std::vector<Sms> messages;
  TimeKeys keys;
  // Times cycle through 0, 1000 and 2000, so 40 records make three runs of about thirteen equal
  // keys each.
  for (int i = 0; i < 40; ++i) {
    keys.times.push_back(1000 * (i % 3));
    messages.push_back({platform::Utf8ToUtf16(std::to_string(100 + i)), u"R", u"x", keys.times.back()});
  }
  messages[5].marked = true;  // in the bin only: tab 0's row map is no identity
  Add(messages);
  std::vector<DWORD> rows;
  for (DWORD record = 0; record < messages.size(); ++record)
    if (record != 5) rows.push_back(record);
  const auto numbers = [&] {
    Texts texts;
    for (DWORD record : rows) texts.push_back(messages[record].number);
    return texts;
  };
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  // Sorting the same record list with the same comparer predicts the order the build produces.
  QuickSortWithContext(rows.data(), rows.size(), sizeof(DWORD), &keys, CompareTimes);
  EXPECT_EQ(Column(*view, 0, 1), numbers());  // built, descending

  keys.sign = 1;
  // The ascending sort starts from the descending result, not the record order, just as the view
  // re-sorts its shown list; starting elsewhere would place ties differently.
  QuickSortWithContext(rows.data(), rows.size(), sizeof(DWORD), &keys, CompareTimes);
  // The low word is the column (3 is time) and the high word 1 asks for ascending order; the text
  // test shows 0 gives the reverse.
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_ITEMS, 3 | (1 << 16), 0), 0);
  EXPECT_EQ(ShownNumbers(*view, 0), numbers());  // sorted again from the shown order, ascending
}

// The text sort: a missing text first, then case-insensitive over the shorter length, the
// shorter first, equal texts by time in seconds.
TEST_F(SmsViewTest, TheTextSortOrdersCaseInsensitivelyThenByTime) {
  Add(std::vector<Sms>{
      {u"1", u"R", u"b", 1000},
      {u"2", u"R", u"A", 5000},
      {u"3", u"R", u"", 2000},  // no text
      {u"4", u"R", u"a", 3000},
      {u"5", u"R", u"ab", 4000},
  });
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_ITEMS, 4 | (1 << 16), 0), 0);
  // Ascending: the empty text first. Then "a" at 3000 before "A" at 5000, equal when folded and
  // ordered by time. Then "ab", which ties with "a" over one character and is longer. Then "b".
  // Descending is the exact reverse.
  EXPECT_EQ(ShownNumbers(*view, 0), (Texts{u"3", u"4", u"2", u"5", u"1"}));
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_ITEMS, 4, 0), 0);
  EXPECT_EQ(ShownNumbers(*view, 0), (Texts{u"1", u"5", u"2", u"4", u"3"}));
}

// The contact-name sort reads a surname as one only where the contact's fields mark the name as
// a person's, as the contact list does: a family name, or a name alone with a title.
TEST_F(SmsViewTest, TheContactNameSortTakesSurnameReadingsOfPersonsOnly) {
  Add(std::vector<Sms>{{u"13800000001", u"R", u"a", 1000},
                       {u"13800000002", u"R", u"b", 2000},
                       {u"13800000003", u"R", u"c", 3000},
                       {u"13800000004", u"R", u"d", 4000}});
  // The contacts cover a name with no family name, a family name with a given name, and a name
  // alone with and without a title. This decides which reading of 查 or 乐 the sort takes.
  AddContact(u"", u"查号台", u"13800000001");
  AddContact(u"查", u"良镛", u"13800000002");
  AddContact(u"", u"乐视客服", u"13800000003");
  AddContact(u"", u"乐嘉", u"13800000004", u"主持人");
  ASSERT_EQ(m_doc->BuildContactNumberIndex(), S_OK);
  // The collation is set on the host before the view is made.
  m_host.collation = ReadingCollation();
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  // chá, lè, yuè, zhā.
  EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_SORT_ITEMS, 2 | (1 << 16), 0), 0);
  // 查号台 has no family name and sorts by its ordinary reading. 查良镛 has a family name and takes the
  // surname reading, landing last. 乐嘉 is alone with a title, so it takes a surname reading, while
  // 乐视客服, with no title, does not.
  EXPECT_EQ(Column(*view, 0, 2), (Texts{u"查号台", u"乐视客服", u"乐嘉", u"查良镛"}));
}

TEST_F(SmsViewTest, SelectItemFillsTheDetailPane) {
  Add(std::vector<Sms>{{u"13800001111", u"R", u"你好", 1370765103000}});
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  SmsDetail shown;
  // The sink keeps a copy of each detail the view sends, so the fields can be checked after
  // SelectItem.
  view->SetDetailSink([&](const SmsDetail& d) { shown = d; });
  EXPECT_EQ(view->SelectItem(0, 0), S_OK);
  EXPECT_EQ(shown.number, u"13800001111");
  EXPECT_EQ(shown.direction, u"接收");
  EXPECT_EQ(shown.text, u"你好");
  EXPECT_EQ(m_host.sent.back().first, desktop::WM_SHOW_DETAIL_PANE);
  // The tab has only one row, so selecting row 1 fails.
  EXPECT_EQ(view->SelectItem(0, 1), E_FAIL);
}

TEST_F(SmsViewTest, TheRememberedCellCopiesOnlyWhileItsTabShowsTheRow) {
  Add(std::vector<Sms>{{u"1", u"R", u"one", 1000}, {u"2", u"R", u"two", 2000}});
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  std::u16string text;
  // RememberCell takes tab, row and column; rows are newest first, so row 1 is the message "one"
  // at 1000, and column 4 is its text.
  view->RememberCell(0, 1, 4);
  EXPECT_TRUE(view->IsCommandEnabled(ID_EDIT_COPY));
  EXPECT_TRUE(view->CopyText(&text));
  EXPECT_EQ(text, u"one");
  view->RememberCell(0, 1, 3);  // the time column is not copied
  EXPECT_FALSE(view->CopyText(&text));
  view->RememberCell(1, 1, 1);  // the inbox was never shown: no row 1 there
  EXPECT_FALSE(view->CopyText(&text));
  // A row and column of -1 forget the cell, which also turns off the copy command.
  view->RememberCell(0, -1, -1);
  EXPECT_FALSE(view->IsCommandEnabled(ID_EDIT_COPY));
}

TEST_F(SmsViewTest, EnableRulesFollowTheTab) {
  Add(std::vector<Sms>{{u"1", u"R", u"deleted", 1000, -1, true}});
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  // The only message is in the bin, yet a selection on tab 0 still enables filing, while delete
  // and restore-all stay off there.
  m_host.selected[0] = {0};
  EXPECT_TRUE(view->IsCommandEnabled(IDM_FAVORITE_ADD));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_UNDELETE_ALL));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_DELETE));
  ASSERT_TRUE(ChooseTab(m_host, *view, 6));
  // On the bin tab, restore-all needs no selection, but restore needs one.
  EXPECT_TRUE(view->IsCommandEnabled(IDM_UNDELETE_ALL));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_UNDELETE));
  m_host.selected[6] = {0};
  EXPECT_TRUE(view->IsCommandEnabled(IDM_UNDELETE));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_FAVORITE_ADD));
  EXPECT_EQ(view->ContextMenuOf(6), UINT(IDR_POPUP_SMS_BIN));
  EXPECT_EQ(view->ContextMenuOf(3), UINT(IDR_POPUP_EDIT));
}

TEST_F(SmsViewTest, MakingAContactNeedsOneSelectedMessageFromAStranger) {
  Add(std::vector<Sms>{{u"13800001111", u"R", u"friend", 2000}, {u"13900002222", u"R", u"stranger", 1000}});
  AddContact(u"张", u"三", u"13800001111");
  ASSERT_EQ(m_doc->BuildContactNumberIndex(), S_OK);
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  struct Case {
    std::vector<DWORD> selected;
    bool enabled;
  };
  // Rows are newest first, so row 0 is the friend's message and row 1 the stranger's. Only a
  // single selected stranger enables either command; the friend, two rows or none do not.
  const Case cases[] = {{{0}, false}, {{1}, true}, {{0, 1}, false}, {{}, false}};
  for (const Case& c : cases) {
    m_host.selected[0] = c.selected;
    EXPECT_EQ(view->IsCommandEnabled(IDM_CONTANT_ADD), c.enabled) << c.selected.size();
    EXPECT_EQ(view->IsCommandEnabled(IDM_SET_AS_CONTACT), c.enabled) << c.selected.size();
  }
}

TEST(CallTypeTest, AStoredTypeNamesTheFirstTypeItBegins) {
  // Matching ignores case, and the stored text must begin a type name; the first name it begins,
  // in the order received, placed, missed, wins. "TYPE_" gives received, while text longer than
  // every name gives none.
  const std::pair<std::u16string, int> cases[] = {
      {u"TYPE_RECEIVED_CALL", CALL_TYPE_RECEIVED},
      {u"type_placed_call", CALL_TYPE_PLACED},
      {u"TYPE_MISSED", CALL_TYPE_MISSED},
      {u"TYPE_", CALL_TYPE_RECEIVED},
      {u"TYPE_P", CALL_TYPE_PLACED},
      {u"", CALL_TYPE_NONE},
      {u"TYPE_MISSED_CALL_UNOPENED_X", CALL_TYPE_NONE},
      {u"OTHER", CALL_TYPE_NONE},
  };
  // The narrowing to std::string only labels failures and keeps ASCII intact.
  for (const auto& [text, type] : cases) EXPECT_EQ(CallTypeOf(text), type) << std::string(text.begin(), text.end());
}

TEST(CallDurationTest, HoursMinutesSeconds) {
  // 3725 seconds is 1 hour, 2 minutes and 5 seconds. Hours are not capped at two digits: 360000
  // seconds prints as 100.
  EXPECT_EQ(FormatCallDuration(3725), u"01:02:05");
  EXPECT_EQ(FormatCallDuration(0), u"00:00:00");
  EXPECT_EQ(FormatCallDuration(360000), u"100:00:00");
}

TEST_F(CallLogViewTest, EachTabShowsItsCalls) {
  Add(std::vector<Call>{
      {u"200", u"TYPE_RECEIVED_CALL", 10, 1000},
      {u"201", u"TYPE_PLACED_CALL", 20, 2000},
      {u"202", u"TYPE_MISSED", 0, 3000},
      {u"203", u"", 5, 4000},
      {u"", u"TYPE_PLACED_CALL", 5, 4500},
      {u"204", u"TYPE_RECEIVED_CALL", 30, 5000, 5},
      {u"205", u"TYPE_PLACED_CALL", 30, 6000, 5, true},
  });
  auto view = MakeView();
  struct Case {
    LONG folder;
    DWORD tab;
    Texts numbers;
  };
  // Tab 0 holds unfiled, unmarked calls, including the one without a number; tabs 1 to 3 split
  // them by type, and 203, with no type, is in none. Tabs 5 and 6 hold only the chosen folder, so
  // with no folder tab 5 is empty. Tab 7 holds 205, marked though filed.
  const Case cases[] = {
      {5, 0, {u"", u"200", u"201", u"202", u"203"}},  // a call without a number is shown
      {5, 1, {u"200"}},                               // a call without a type: in no type tab
      {5, 2, {u"", u"201"}},
      {5, 3, {u"202"}},
      {5, 5, {u"204"}},  // the filed call only here and in tab 6
      {5, 6, {u"204"}},
      {-1, 5, {}},
      {5, 7, {u"205"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ChooseTab(m_host, *view, 5, c.folder));
    ASSERT_TRUE(ChooseTab(m_host, *view, c.tab, c.folder));
    EXPECT_EQ(Numbers(*view, c.tab), c.numbers) << "folder " << c.folder << " tab " << c.tab;
  }
  ASSERT_TRUE(ChooseTab(m_host, *view, 5, 5));
  // No conversation group in tab 4 is captioned 204, so the filed call never reaches the grid.
  for (const auto& [caption, rows] : Grid(*view, 4)) EXPECT_NE(caption, u"204");
}

TEST_F(CallLogViewTest, CellsAndConversationRows) {
  Add(std::vector<Call>{
      {u"300", u"TYPE_MISSED_CALL_UNOPENED", 3725, 1000000},
      {u"300", u"", 7, 2000000},
      {u"300", u"TYPE_RECEIVED_CALL", 60, 3000000},
  });
  auto view = MakeView();
  ASSERT_TRUE(ChooseTab(m_host, *view, 0));
  DataViewCell cell;
  // Row 2 is the oldest call, the unopened missed one of 3725 seconds; it reads as a missed call,
  // image 3.
  view->GetCell(0, 2, 4, &cell);
  EXPECT_EQ(cell.text, u"01:02:05");
  cell = {};
  view->GetCell(0, 2, 0, &cell);
  EXPECT_EQ(cell.image, 3);
  cell = {};
  view->GetCell(0, 1, 0, &cell);
  EXPECT_EQ(cell.image, -1);  // no type, no image
  // One group; the call without a type has no row.
  const auto groups = Grid(*view, 4);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].second.size(), 2u);
  // Grid rows give the duration in raw seconds with 秒, not hours:minutes:seconds, newest first:
  // received (image 2), then missed (image 3).
  EXPECT_NE(groups[0].second[0].find(u"|60 秒|2"), std::u16string::npos);
  EXPECT_NE(groups[0].second[1].find(u"|3725 秒|3"), std::u16string::npos);
}

TEST_F(CallLogViewTest, AFailedDurationReadEndsTheFillButTheGridIsFilled) {
  // The second call is laid so that reading its duration fails.
  Add(std::vector<Call>{{u"400", u"TYPE_PLACED_CALL", 1, 2000000}, {u"401", u"TYPE_PLACED_CALL", 0, 1000000, -1, false, true}});
  auto view = MakeView();
  EXPECT_EQ(view->InitViewData(4, FALSE), S_OK);
  // The group fill reports the failure, yet both groups are already in the grid; the failing
  // call's group has no rows.
  EXPECT_TRUE(FAILED(view->GroupViewInit(4)));
  ASSERT_EQ(m_host.grids[4].size(), 2u);
  EXPECT_EQ(m_host.grids[4][0].rows.size(), 1u);
  EXPECT_TRUE(m_host.grids[4][1].rows.empty());
}

// Import: the index holds the times stored before the import.
template <class Import>
void ExpectImport(IDataBase* db, Import import, RECORD_FIELD numberField, RECORD_FIELD timeField,
                  RECORD_FIELD flagsField, bool duplicatesAllowedSkip) {
  // Built once, before any import, so it holds only the times stored up to now.
  std::unique_ptr<DuplicateIndex> index;
  ASSERT_EQ(BuildDuplicateIndex(db, timeField, &index), S_OK);
  ASSERT_TRUE(index);
  // Each column is field, text and length; a column with an empty field is read but stored
  // nowhere.
  const ImportColumn known[] = {{numberField, u"1", 1}, {timeField, u"1000", 4}};
  const ImportColumn fresh[] = {{numberField, u"2", 1}, {timeField, u"5000", 4}, {{}, u"x", 1}};
  const DWORD before = db->GetRecordCount();
  EXPECT_EQ(import(db, index.get(), FALSE, fresh, 3), 1);
  // The index is not updated by an import, so a new line at 5000 is added both times.
  EXPECT_EQ(import(db, index.get(), FALSE, fresh, 3), 1);  // one new time twice: both
  EXPECT_EQ(import(db, index.get(), FALSE, known, 2), 0);
  // With duplicates allowed, the call log still skips a known line while messages add it; the
  // record count then grows by 2 or 3.
  EXPECT_EQ(import(db, index.get(), TRUE, known, 2), duplicatesAllowedSkip ? 0 : 1);
  ASSERT_EQ(db->GetRecordCount(), before + (duplicatesAllowedSkip ? 2 : 3));
  // The record appended first, at index before, is the line at 5000, stored with flags 1.
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(before)), S_OK);
  INT64 time = 0;
  ASSERT_EQ(db->GetInt64(timeField, &time), S_OK);
  EXPECT_EQ(time, 5000);
  INT flags = 0;
  ASSERT_EQ(db->GetInt(flagsField, &flags), S_OK);
  EXPECT_EQ(flags, 1);
}

TEST_F(SmsViewTest, ImportSkipsOnlyTimesStoredBefore) {
  Add(std::vector<Sms>{{u"1", u"R", u"kept", 1000}, {u"9", u"R", u"deleted", 9000, -1, true}});
  // The write lock is held for the whole test, around every direct database call.
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
  ExpectImport(db.Get(), ImportSmsRecord, SMS_FIELD_NUMBER, SMS_FIELD_TIME, SMS_FIELD_FLAGS, false);
  // A deleted message's time is no duplicate.
  std::unique_ptr<DuplicateIndex> index;
  ASSERT_EQ(BuildDuplicateIndex(db.Get(), SMS_FIELD_TIME, &index), S_OK);
  const ImportColumn deleted[] = {{SMS_FIELD_TIME, u"9000", 4}};
  // 9000 belongs only to a bin-marked message, so the line is added.
  EXPECT_EQ(ImportSmsRecord(db.Get(), index.get(), FALSE, deleted, 1), 1);
}

// Several messages share a time: a line is a duplicate only of one that equals it in
// every column with a field, wherever that one stands among them; a deleted one is none.
TEST_F(SmsViewTest, ADuplicateEqualsAStoredMessageOfItsTimeInEveryColumn) {
  Add(std::vector<Sms>{{u"1", u"R", u"a", 1000},
                       {u"2", u"R", u"b", 1000},
                       {u"3", u"S", u"c", 2000},
                       {u"3", u"S", u"Deleted", 1000, -1, true},
                       {u"3", u"S", u"c", 1000}});
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
  std::unique_ptr<DuplicateIndex> index;
  // The index is built once, so lines added by earlier cases do not change what later cases
  // compare against.
  ASSERT_EQ(BuildDuplicateIndex(db.Get(), SMS_FIELD_TIME, &index), S_OK);
  const struct {
    const char* name;
    std::vector<ImportColumn> columns;
    int added;
  } cases[] = {
      {"the first of the time", {{SMS_FIELD_NUMBER, u"1", 1}, {SMS_FIELD_TIME, u"1000", 4}}, 0},
      {"the last of the time, text A-Z folded",
       {{SMS_FIELD_NUMBER, u"3", 1},
        {SMS_FIELD_DIRECTION, u"s", 1},
        {SMS_FIELD_TEXT, u"C", 1},
        {SMS_FIELD_TIME, u"1000", 4},
        {{}, u"not stored", 10}},
       0},
      {"another number", {{SMS_FIELD_NUMBER, u"4", 1}, {SMS_FIELD_TIME, u"1000", 4}}, 1},
      {"another text", {{SMS_FIELD_NUMBER, u"2", 1}, {SMS_FIELD_TEXT, u"bb", 2}, {SMS_FIELD_TIME, u"1000", 4}}, 1},
      {"the deleted one", {{SMS_FIELD_TEXT, u"Deleted", 7}, {SMS_FIELD_TIME, u"1000", 4}}, 1},
      {"an empty text against a stored one", {{SMS_FIELD_TEXT, u"", 0}, {SMS_FIELD_TIME, u"2000", 4}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImportSmsRecord(db.Get(), index.get(), FALSE, c.columns.data(), DWORD(c.columns.size())), c.added);
  }
}

TEST_F(CallLogViewTest, ImportSkipsDuplicatesEvenWhenAllowed) {
  Add(std::vector<Call>{{u"1", u"TYPE_PLACED_CALL", 1, 1000}});
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CALL_LOG));
  // Passing true as the last argument expects the call-log import to skip a known line even when
  // duplicates are allowed.
  ExpectImport(db.Get(), ImportCallLogRecord, CALL_FIELD_NUMBER, CALL_FIELD_TIME, CALL_FIELD_FLAGS, true);
}

TEST_F(CallLogViewTest, AnEmptyDatabaseHasNoDuplicateIndex) {
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CALL_LOG));
  // A non-null index is passed in to show that building from no records resets it to null rather
  // than leaving it.
  auto index = std::make_unique<DuplicateIndex>();
  ASSERT_EQ(BuildDuplicateIndex(db.Get(), CALL_FIELD_TIME, &index), S_OK);
  EXPECT_EQ(index, nullptr);
  const ImportColumn duration[] = {{CALL_FIELD_DURATION, u"3725", 4}};
  // A null index means no duplicate check; the duration text 3725 is stored as that many seconds.
  EXPECT_EQ(ImportCallLogRecord(db.Get(), nullptr, FALSE, duration, 1), 1);
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  UINT seconds = 0;
  ASSERT_EQ(db->GetUInt(CALL_FIELD_DURATION, &seconds), S_OK);
  EXPECT_EQ(seconds, 3725u);
}

}  // namespace
}  // namespace views_test
