// The main frame's switchboard over fakes of the ribbon, the views, the panes and the document.
#include "main_program/frame/main_frame_controller.h"

#include <gtest/gtest.h>

#include "platform/base/format.h"
#include "tests/main_program/frame/frame_fakes.h"
#include "tests/main_program/startup/startup_fixture.h"

using namespace frame_test;
using platform::desktop::WM_CLEAR_DETAIL_LIST_PANE;
using platform::desktop::WM_CONTACT_FIND_FIELDS;
using platform::desktop::WM_DATA_VIEW_SELECT_TAB;
using platform::desktop::WM_DATA_VIEW_SORT_BY_FIELD;
using platform::desktop::WM_HIDE_DETAIL_PANE;
using platform::desktop::WM_SHOW_DETAIL_PANE;

namespace {

// Ribbon category titles that the fakes file elements under. The controller finds each combo by
// category text plus control id, so these strings must match what the controller looks up.
constexpr WCHAR kSms[] = u"短信";
constexpr WCHAR kCallLog[] = u"电话呼叫记录";
constexpr WCHAR kContacts[] = u"通讯录";

// Each test gets a fresh fixture, so the fake ribbon, views, panes, document and in-memory profile
// start empty and no find history carries over between tests.
class MainFrameControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three data categories each get their own find box. CreateViewsFills… checks that all
    // three are filled with the same history.
    for (const WCHAR* category : {kSms, kCallLog, kContacts}) ribbon.Add(category, IDC_COMBO_FIND);
    // The time-filter text boxes and their two date buttons live in the SMS, call-log and home
    // categories only. The buttons get rectangles so that a picker's position can be checked: the
    // end button spans x 420 to 436 and ends at y 62, so its picker opens at (420, 62).
    for (const WCHAR* category : {kSms, kCallLog, u"主页"}) {
      for (UINT id : {IDC_FILTER_TIME_START, IDC_FILTER_TIME_END}) ribbon.Add(category, id);
      ribbon.Add(category, IDM_FILTER_TIME_START).rect = {300, 40, 316, 62};
      ribbon.Add(category, IDM_FILTER_TIME_END).rect = {420, 40, 436, 62};
    }
    ribbon.Add(kSms, IDC_COMBO_SMS_SUB_VIEW);
    ribbon.Add(kSms, IDC_COMBO_SMS_SORT_COLUMN);
    ribbon.Add(kCallLog, IDC_COMBO_CALL_LOG_SUB_VIEW);
    ribbon.Add(kCallLog, IDC_COMBO_CALL_LOG_SORT_COLUMN);
    ribbon.Add(kContacts, IDC_COMBO_CONTACT_SUB_VIEW);
    ribbon.Add(kContacts, IDC_COMBO_CONTACT_SORT_COLUMN);
    // Only the contacts category has the find-area combo that FindFieldsGoToTheContactView drives.
    ribbon.Add(kContacts, IDC_COMBO_FIND_CONTACT_AREA);
    panes.navigation = PANE_TYPE_SMS;
  }

  // The controller with its views made and the SMS view shown.
  MainFrameController& Started() {
    // Tests that query commands before any view exists skip this step. The document is attached
    // before the views are made, and the SMS view ends up shown because SetUp put the navigation
    // pane on the SMS tab.
    controller.SetDocument(&document);
    controller.CreateViews();
    return controller;
  }

  // The profile keeps find texts under keys "Input0", "Input1" and so on, with index 0 the newest.
  // A missing key reads back as an empty string, which is what the failure tests compare against.
  std::u16string History(int i) { return profile.GetString(kFindSection, platform::Format(u"Input%d", i), u""); }

  // Types into the SMS find box and runs the find command. Because ASSERT_TRUE sits in a void
  // helper, a failure returns only from this helper and the calling test goes on.
  void Find(const std::u16string& text) {
    ribbon.Find(kSms, IDC_COMBO_FIND)->text = text;
    ASSERT_TRUE(controller.Execute(IDM_FIND));
  }

  FakeRibbon ribbon;
  FakeViews views;
  FakePanes panes;
  FakeDocument document;
  startup_test::MemoryProfile profile;
  // Declared last so that the fakes and profile it holds references to are already constructed
  // when it is, since members are initialised in declaration order.
  MainFrameController controller{ribbon, views, panes, profile};
};

TEST_F(MainFrameControllerTest, CreateViewsFillsCombosAndHistoryAndShowsTheActiveTab) {
  // The profile holds Input0 and Input2 with no Input1. The expected box contents show that the
  // gap does not stop loading and that order is kept.
  profile.WriteString(kFindSection, u"Input0", u"张三");
  profile.WriteString(kFindSection, u"Input2", u"138");
  Started();
  EXPECT_EQ(views.shown, PANE_TYPE_SMS);
  EXPECT_EQ(ribbon.active, kSms);
  // The SMS sub-view combo is filled with seven entries and its first one is selected. Index 3 of
  // the call-log sort combo is the duration column.
  EXPECT_EQ(ribbon.Find(kSms, IDC_COMBO_SMS_SUB_VIEW)->items.size(), 7u);
  EXPECT_EQ(ribbon.Find(kSms, IDC_COMBO_SMS_SUB_VIEW)->selected, 0);
  EXPECT_EQ(ribbon.Find(kCallLog, IDC_COMBO_CALL_LOG_SORT_COLUMN)->items[3], u"通话时长");
  EXPECT_EQ(ribbon.Find(kContacts, IDC_COMBO_FIND_CONTACT_AREA)->text, u"全部");
  for (const WCHAR* category : {kSms, kCallLog, kContacts})
    EXPECT_EQ(ribbon.Find(category, IDC_COMBO_FIND)->items, (std::vector<std::u16string>{u"张三", u"138"}));
  EXPECT_EQ(panes.bitmap, 563u);
}

// After ten distinct texts, slot 0 holds the newest and slot 9 the first. The eleventh text pushes
// the first one out, so slot 9 moves from the first text to the second while the box still lists
// ten items.
TEST_F(MainFrameControllerTest, FindHistoryKeepsTenTextsNewestFirst) {
  Started();
  for (int i = 1; i <= 10; ++i) Find(platform::Format(u"查找%d", i));
  EXPECT_EQ(History(0), u"查找10");
  EXPECT_EQ(History(9), u"查找1");
  Find(u"查找11");  // the eleventh distinct text pushes the oldest out
  EXPECT_EQ(History(0), u"查找11");
  EXPECT_EQ(History(9), u"查找2");
  EXPECT_EQ(ribbon.Find(kSms, IDC_COMBO_FIND)->items.size(), 10u);

  // A text already in the list is still passed to the document, but it is not moved to the front
  // of the history.
  Find(u"查找5");  // already listed: searched for, the history unchanged
  EXPECT_EQ(document.find, u"查找5");
  EXPECT_EQ(History(0), u"查找11");

  // An empty text reaches the document as an empty search, which clears the filter, and adds
  // nothing to the history.
  Find(u"");  // clears the search, keeps the history
  EXPECT_EQ(document.calls.back(), u"");
  EXPECT_EQ(document.find, u"");
  EXPECT_EQ(History(0), u"查找11");
  EXPECT_EQ(History(9), u"查找2");
}

// The profile gains two entries after the views were made, so the SMS box does not hold them.
// Finding a text that is in the profile at Input1 yields one copy at the front of both the box and
// the profile, with the remaining profile entry after it, rather than a duplicate.
TEST_F(MainFrameControllerTest, FindHistoryDropsTheProfileCopyOfAStaleBoxText) {
  Started();
  // Another category's box took the text into the profile; this box never saw it.
  profile.WriteString(kFindSection, u"Input0", u"李四");
  profile.WriteString(kFindSection, u"Input1", u"王五");
  Find(u"王五");
  EXPECT_EQ(ribbon.Find(kSms, IDC_COMBO_FIND)->items, (std::vector<std::u16string>{u"王五", u"李四"}));
  EXPECT_EQ(History(0), u"王五");
  EXPECT_EQ(History(1), u"李四");
}

// A document find that fails (E_FAIL), and a find with no document attached, both leave the
// history unwritten. The caption still names the SMS list without a document.
TEST_F(MainFrameControllerTest, FailedOrMissingDocumentKeepsTheHistory) {
  Started();
  document.findResult = E_FAIL;
  Find(u"张三");
  EXPECT_EQ(History(0), u"");
  controller.SetDocument(nullptr);
  Find(u"李四");
  EXPECT_EQ(History(0), u"");
  EXPECT_NE(panes.caption.find(u"短信列表"), std::u16string::npos);
}

TEST_F(MainFrameControllerTest, CaptionTable) {
  SYSTEMTIME start{}, end{};
  start.wYear = 2013, start.wMonth = 6, start.wDay = 9;
  end.wYear = 2013, end.wMonth = 12, end.wDay = 31;
  // Each row sets every input the caption is built from: the view's tab, the sort selection, the
  // document's time filter, its dates and its find text. Tab 9 and sort -1 match no entry, so both
  // labels are left empty. A zeroed SYSTEMTIME prints as an empty date while the other date still
  // shows.
  struct Case {
    const char* name;
    LRESULT tab;
    int sort;  // -1: no selection
    bool timeFilter;
    const WCHAR* find;
    const WCHAR* caption;
    bool noStart = false;
    bool noEnd = false;
  } cases[] = {
      {"inbox by time", 1, 0, false, u"", u"短信列表 - 显示方式:收件箱 - 排序依据:时间"},
      {"folder by content", 5, 3, false, u"", u"短信列表 - 显示方式:次级收藏夹 - 排序依据:内容"},
      {"unknown tab, no sort", 9, -1, false, u"", u"短信列表 - 显示方式: - 排序依据:"},
      {"time filter", 0, 0, true, u"",
       u"短信列表 - 显示方式:所有短信 - 排序依据:时间 - 时间过滤: 开始：2013-06-09  结束: 2013-12-31"},
      {"find and filter", 0, 1, true, u"张",
       u"短信列表 - 显示方式:所有短信 - 排序依据:手机号码 - 时间过滤: 开始：2013-06-09  结束: 2013-12-31 - 查询:张"},
      {"a start only", 0, 0, true, u"", u"短信列表 - 显示方式:所有短信 - 排序依据:时间 - 时间过滤: 开始：2013-06-09  结束: ",
       false, true},
      {"an end only", 0, 0, true, u"", u"短信列表 - 显示方式:所有短信 - 排序依据:时间 - 时间过滤: 开始：  结束: 2013-12-31",
       true, false},
  };
  // The same controller serves every row, so each row has to set all of its inputs rather than
  // rely on the row before.
  Started();
  for (const Case& c : cases) {
    // Failures inside the loop are tagged with the row's name.
    SCOPED_TRACE(c.name);
    views.tab[PANE_TYPE_SMS] = c.tab;
    ribbon.Find(kSms, IDC_COMBO_SMS_SORT_COLUMN)->selected = c.sort;
    document.timeFilter = c.timeFilter;
    document.start = c.noStart ? SYSTEMTIME{} : start;
    document.end = c.noEnd ? SYSTEMTIME{} : end;
    document.find = c.find;
    controller.UpdateCaptionBar(PANE_TYPE_SMS);
    EXPECT_EQ(panes.caption, c.caption);
    EXPECT_EQ(panes.bitmap, 563u);
  }
}

TEST_F(MainFrameControllerTest, TreeSelectionSelectsTheSubViewCombo) {
  Started();
  // The select-tab message is sent to the SMS view with wParam and lParam unchanged, and the SMS
  // sub-view combo follows, even though another category is the open one.
  ribbon.active = u"主页";  // the view's own category is worked on, whichever is open
  controller.OnMessage(WM_DATA_VIEW_SELECT_TAB, 5, 7);
  EXPECT_EQ(views.Sent(WM_DATA_VIEW_SELECT_TAB).back(), (SentMessage{PANE_TYPE_SMS, WM_DATA_VIEW_SELECT_TAB, 5, 7}));
  EXPECT_EQ(ribbon.Find(kSms, IDC_COMBO_SMS_SUB_VIEW)->text, u"次级收藏夹");
  // Index 42 is past the combo's seven entries, so the earlier selection of 5 stays.
  controller.OnMessage(WM_DATA_VIEW_SELECT_TAB, 42, 0);  // no such item: the combo stays
  EXPECT_EQ(ribbon.Find(kSms, IDC_COMBO_SMS_SUB_VIEW)->selected, 5);
}

TEST_F(MainFrameControllerTest, SubViewAndSortCombosTalkToTheViewAndTree) {
  Started();
  // Choosing sub-view entry 5 both sends select-tab to the view and posts the same message to the
  // panes, so that the tree follows the view.
  ribbon.SelectItem(kSms, IDC_COMBO_SMS_SUB_VIEW, 5);
  controller.Execute(IDC_COMBO_SMS_SUB_VIEW);
  EXPECT_EQ(views.Sent(WM_DATA_VIEW_SELECT_TAB).back(), (SentMessage{PANE_TYPE_SMS, WM_DATA_VIEW_SELECT_TAB, 5, 0}));
  EXPECT_EQ(panes.posted.back(), (SentMessage{PANE_TYPE_SMS, WM_DATA_VIEW_SELECT_TAB, 5, 0}));
  // The sort is sent only after the SMS tab is marked as a list tab. Sort entry 2 reaches the view
  // as field 9, so combo indices and field ids differ. The sorted notice goes the other way: its
  // wParam 3 selects the combo's fourth entry.
  views.isList[PANE_TYPE_SMS] = 1;
  ribbon.SelectItem(kSms, IDC_COMBO_SMS_SORT_COLUMN, 2);
  controller.Execute(IDC_COMBO_SMS_SORT_COLUMN);
  EXPECT_EQ(views.Sent(WM_DATA_VIEW_SORT_BY_FIELD).back().wParam, 9u);
  controller.OnMessage(platform::desktop::WM_DATA_VIEW_SORTED, 3, 0);
  EXPECT_EQ(ribbon.Find(kSms, IDC_COMBO_SMS_SORT_COLUMN)->text, u"内容");
}

TEST_F(MainFrameControllerTest, SortCombosAreEnabledOnListTabsOnly) {
  // With no view yet there is no active tab to ask, so the combo reports disabled.
  EXPECT_FALSE(controller.QueryCommand(IDC_COMBO_SMS_SORT_COLUMN).enabled);  // no view yet
  Started();
  EXPECT_FALSE(controller.QueryCommand(IDC_COMBO_SMS_SORT_COLUMN).enabled);
  views.isList[PANE_TYPE_SMS] = 1;
  EXPECT_TRUE(controller.QueryCommand(IDC_COMBO_SMS_SORT_COLUMN).enabled);
  // Enabled state comes from asking the active SMS view with an is-list-tab message that has
  // wParam 0. The contacts sort combo therefore follows the SMS view's answer too.
  EXPECT_TRUE(controller.QueryCommand(IDC_COMBO_CONTACT_SORT_COLUMN).enabled);  // the active view decides
  EXPECT_EQ(views.Sent(platform::desktop::WM_DATA_VIEW_IS_LIST_TAB).back().wParam, 0u);
  EXPECT_TRUE(controller.QueryCommand(IDC_COMBO_SMS_SUB_VIEW).enabled);
  // 32851 has no handler, so it reports disabled.
  EXPECT_FALSE(controller.QueryCommand(32851).enabled);  // contact groups: nobody handles them
}

TEST_F(MainFrameControllerTest, CategoryChangeSwitchesViewTabAndDetailPanes) {
  Started();
  // Going back to the SMS category keeps the SMS detail pane but hides the detail-list pane.
  panes.visible[PANE_SMS_DETAIL] = true;
  panes.visible[PANE_DETAIL_LIST] = true;
  ribbon.active = kSms;
  controller.OnChangeRibbonCategory();
  EXPECT_TRUE(panes.visible[PANE_SMS_DETAIL]);
  EXPECT_FALSE(panes.visible[PANE_DETAIL_LIST]);

  // Contacts moves the shown view, the active type and the navigation tab together, hides the SMS
  // detail pane and sets the caption bitmap to 566 instead of the SMS category's 563.
  ribbon.active = kContacts;
  controller.OnChangeRibbonCategory();
  EXPECT_EQ(views.shown, PANE_TYPE_CONTACT);
  EXPECT_EQ(controller.ActiveType(), PANE_TYPE_CONTACT);
  EXPECT_EQ(panes.navigation, PANE_TYPE_CONTACT);
  EXPECT_FALSE(panes.visible[PANE_SMS_DETAIL]);
  EXPECT_EQ(panes.bitmap, 566u);

  // This category has no row in the controller's table, so the view stays as it was.
  ribbon.active = u"视图";  // no row: nothing changes
  controller.OnChangeRibbonCategory();
  EXPECT_EQ(views.shown, PANE_TYPE_CONTACT);

  // The reverse direction: picking a navigation tab opens that type's ribbon category and shows
  // its view.
  controller.OnChangeActiveTab(PANE_TYPE_CALL_LOG);
  EXPECT_EQ(ribbon.active, kCallLog);
  EXPECT_EQ(views.shown, PANE_TYPE_CALL_LOG);
}

TEST_F(MainFrameControllerTest, FindFieldsGoToTheContactView) {
  Started();
  ribbon.active = kContacts;
  controller.OnChangeRibbonCategory();
  // The find-area entry index is not forwarded as it is: entry 6 arrives at the contact view as
  // wParam 0x40.
  ribbon.SelectItem(kContacts, IDC_COMBO_FIND_CONTACT_AREA, 6);
  controller.Execute(IDC_COMBO_FIND_CONTACT_AREA);
  EXPECT_EQ(views.Sent(WM_CONTACT_FIND_FIELDS).back(), (SentMessage{PANE_TYPE_CONTACT, WM_CONTACT_FIND_FIELDS, 0x40, 0}));
}

TEST_F(MainFrameControllerTest, DevicePaneCheckMovesBothPanes) {
  // A single check controls both panes, and its state is read from the device pane. With only the
  // calendar closed, the first click hides both panes and the second click shows both again.
  panes.visible[PANE_DEVICE] = true;
  panes.visible[PANE_CALENDAR] = false;  // the user closed only the calendar pane
  controller.Execute(IDC_CHECK_VIEW_BAR_MOBILE_DEVICE);
  EXPECT_FALSE(panes.visible[PANE_DEVICE]);
  EXPECT_FALSE(panes.visible[PANE_CALENDAR]);
  EXPECT_EQ(controller.QueryCommand(IDC_CHECK_VIEW_BAR_MOBILE_DEVICE).check, 0);
  controller.Execute(IDC_CHECK_VIEW_BAR_MOBILE_DEVICE);
  EXPECT_TRUE(panes.visible[PANE_DEVICE]);
  EXPECT_TRUE(panes.visible[PANE_CALENDAR]);
  EXPECT_EQ(controller.QueryCommand(IDC_CHECK_VIEW_BAR_MOBILE_DEVICE).check, 1);
}

TEST_F(MainFrameControllerTest, LooksAreStoredAndMarked) {
  // With an empty profile the look is 215. Executing 217 applies it through the panes, stores it
  // in the profile and moves the radio mark, and a second controller over the same profile starts
  // at 217.
  EXPECT_EQ(controller.Look(), 215u);
  EXPECT_TRUE(controller.QueryCommand(215).radio);
  controller.Execute(217);
  EXPECT_EQ(panes.looks, std::vector<UINT>{217});
  EXPECT_EQ(profile.GetInt(kLookSection, kApplicationLook, 0), 217u);
  EXPECT_FALSE(controller.QueryCommand(215).radio);
  EXPECT_TRUE(controller.QueryCommand(217).radio);
  MainFrameController again{ribbon, views, panes, profile};
  EXPECT_EQ(again.Look(), 217u);
}

TEST_F(MainFrameControllerTest, DatePickerSitsUnderItsButtonInTheOpenCategory) {
  Started();
  ribbon.active = u"主页";
  // The picker opens at the left edge and bottom of the button in the open category, not the
  // active view's category. Contacts has no time buttons, so that command opens nothing.
  controller.Execute(IDM_FILTER_TIME_END);
  ASSERT_EQ(panes.pickers.size(), 1u);
  EXPECT_EQ(panes.pickers[0], std::make_tuple(false, 420, 62));
  ribbon.active = kContacts;  // no time buttons there
  controller.Execute(IDM_FILTER_TIME_START);
  EXPECT_EQ(panes.pickers.size(), 1u);
}

TEST_F(MainFrameControllerTest, TimeFilterTextsGoToTheActiveViewsCategory) {
  Started();
  SYSTEMTIME start{};
  start.wYear = 2014, start.wMonth = 1, start.wDay = 2;
  // A null end date leaves the end text as it was. Only the start text is set, in the active
  // view's category, formatted as year-month-day.
  ribbon.Find(kSms, IDC_FILTER_TIME_END)->text = u"old";
  controller.ShowTimeFilter(&start, nullptr);
  EXPECT_EQ(ribbon.Find(kSms, IDC_FILTER_TIME_START)->text, u"2014-01-02");
  EXPECT_EQ(ribbon.Find(kSms, IDC_FILTER_TIME_END)->text, u"old");
  controller.ClearTimeFilterTexts();
  EXPECT_EQ(ribbon.Find(kSms, IDC_FILTER_TIME_START)->text, u"");
  EXPECT_EQ(ribbon.Find(kSms, IDC_FILTER_TIME_END)->text, u"");
}

TEST_F(MainFrameControllerTest, RefreshGoesToTheTreesAndTheDevicePane) {
  // A refresh with lParam 0 posts four messages. The first goes to the SMS tree with wParam -1,
  // and the last goes to target 0 with wParam 0.
  controller.PostRefresh(0);
  ASSERT_EQ(panes.posted.size(), 4u);
  EXPECT_EQ(panes.posted[0], (SentMessage{PANE_TYPE_SMS, platform::desktop::WM_DATA_VIEW_REFRESH, WPARAM(-1), 0}));
  EXPECT_EQ(panes.posted[3], (SentMessage{0, platform::desktop::WM_DATA_VIEW_REFRESH, 0, 0}));
  controller.RefreshPaneOfType(PANE_TYPE_CALL_LOG, 3);
  EXPECT_EQ(panes.posted.back(), (SentMessage{PANE_TYPE_CALL_LOG, platform::desktop::WM_DATA_VIEW_REFRESH, 3, 0}));
  // Type 7 is not a known pane type, so nothing is posted and the count stays at 5.
  controller.RefreshPaneOfType(7, 3);
  EXPECT_EQ(panes.posted.size(), 5u);
}

TEST_F(MainFrameControllerTest, SynchronizeIsEnabledByTheStatusDisplay) {
  EXPECT_TRUE(controller.Execute(IDM_SYNCHRONIZE_NOW));
  // Whether synchronising is allowed is read from the panes each time. Once it is refused, the
  // command is disabled and Execute returns false without running, so the count stays at 1.
  panes.canSynchronize = false;
  EXPECT_FALSE(controller.QueryCommand(IDM_SYNCHRONIZE_NOW).enabled);
  EXPECT_FALSE(controller.Execute(IDM_SYNCHRONIZE_NOW));
  EXPECT_EQ(panes.synchronizations, 1);
}

TEST_F(MainFrameControllerTest, ParcelwingAndDetailMessages) {
  controller.Execute(IDM_PARCELWING);
  EXPECT_EQ(panes.parcelwing, 1);
  // The detail messages are handled by the controller itself and need no views: show and hide
  // toggle the SMS detail pane, and clear empties the detail list.
  controller.OnMessage(WM_SHOW_DETAIL_PANE, 0, 0);
  EXPECT_TRUE(panes.visible[PANE_SMS_DETAIL]);
  controller.OnMessage(WM_HIDE_DETAIL_PANE, 0, 0);
  EXPECT_FALSE(panes.visible[PANE_SMS_DETAIL]);
  controller.OnMessage(WM_CLEAR_DETAIL_LIST_PANE, 0, 0);
  EXPECT_EQ(panes.clearedLists, 1);
}

}  // namespace
