// The main frame's tables: the three navigation panes, their ribbon combos, the contact
// find fields, and the ids of the frame's commands, panes and strings.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/base/types.h"

// Pane types: one navigation pane, one data view and one ribbon category each.
enum : DWORD {
  PANE_TYPE_NONE = 0,
  PANE_TYPE_SMS = 1,
  PANE_TYPE_CALL_LOG = 2,
  PANE_TYPE_CONTACT = 3,
};

// Strings of the main program's table.
enum : UINT {
  IDS_VANTYX_DOCUMENT = 132,
  IDS_DEVICE_PANE = 158,
  IDS_CALENDAR_PANE = 160,
  IDS_CAPTION_DEFAULT = 233,
  IDS_NAVIGATION_BAR = 252,
  IDS_OUTLOOK_BAR = 258,
  IDS_LIST_CONTACT = 310,
  IDS_LIST_SMS = 311,
  IDS_CATEGORY_SMS = 350,
  IDS_CATEGORY_CONTACT = 360,
  IDS_CATEGORY_CALL_LOG = 441,
  IDS_LIST_CALL_LOG = 442,
  IDS_DETAIL_TAB = 479,
  IDS_SMS_DETAIL_PANE = 481,
  IDS_CAPTION_FORMAT = 544,
  IDS_DETAIL_NUMBER = 546,
  IDS_DETAIL_NAME = 547,
  IDS_DETAIL_DIRECTION = 548,
  IDS_DETAIL_TIME = 549,
  IDS_DETAIL_LIST_PANE = 550,
  IDS_CAPTION_FIND = 562,
  IDS_CAPTION_TIME_FILTER = 564,
  IDS_DELETE_FAVORITE_FOLDER = 589,
  IDS_COUNT_FILTERED = 590,
  IDS_COUNT = 591,
  IDS_MANAGE_FAVORITES = 594,
  IDS_RESTORE_ALL_DELETED = 595,
};

// Ribbon commands and elements.
enum : UINT {
  IDC_CHECK_VIEW_BAR_NAVIGATOR = 32778,
  IDC_CHECK_VIEW_BAR_STATUS = 32805,
  IDC_CHECK_VIEW_BAR_CAPTION = 32807,
  IDC_CHECK_VIEW_BAR_MOBILE_DEVICE = 32808,
  IDC_COMBO_CONTACT_SUB_VIEW = 32821,
  IDC_COMBO_CONTACT_SORT_COLUMN = 32822,
  IDC_COMBO_CALL_LOG_SUB_VIEW = 32833,
  IDC_COMBO_CALL_LOG_SORT_COLUMN = 32834,
  IDC_COMBO_SMS_SUB_VIEW = 32842,
  IDC_COMBO_SMS_SORT_COLUMN = 32843,
  IDM_RESTORE_ALL_DELETED = 32869,
  IDM_FIND = 32886,
  IDM_FILTER_TIME_END = 32887,
  IDM_MANAGE_FAVORITES = 32889,
  IDC_FILTER_TIME_START = 32908,
  IDC_FILTER_TIME_END = 32909,
  IDM_FILTER_TIME_START = 32910,
  IDM_FILTER_TIME_CLEAR = 32912,
  IDM_FIND_CLEAR = 32919,
  IDM_SETTING = 32920,
  IDC_COMBO_FIND = 32921,
  IDM_FIND_CONTACT_NAME = 32925,
  IDC_COMBO_FIND_CONTACT_AREA = 32927,  // "取消收藏" in the SMS and call-log categories
  IDM_SYNCHRONIZE_NOW = 32929,  // IDM_SYNCHRONIZE of the status display
  IDM_STATUS_SERVICE = 32943,
  IDM_STATUS_SYNC = 32944,
  IDM_PARCELWING = 32946,
  ID_DELETE_FAVORITE_FOLDER = 310,  // the tree's context-menu command
};

// Looks: the command ids of the "样式" menu and of older stored profiles.
enum : UINT {
  ID_VIEW_APPLOOK_FIRST = 205,
  ID_VIEW_APPLOOK_OFF_2007_BLUE = 215,
  ID_VIEW_APPLOOK_WINDOWS_7 = 219,
  ID_VIEW_APPLOOK_LAST = 219,
};

// Docking panes by id.
enum : UINT {
  PANE_CALENDAR = 150,
  PANE_DEVICE = 159,
  PANE_SMS_DETAIL = 481,
  PANE_DETAIL_LIST = 550,
};

struct NavigationPaneEntry {
  DWORD dwType;
  UINT uCategory;  // the ribbon category's name, the tab text and the view's control id
  UINT uList;      // the caption bar's list name
  int nImage;
  UINT uCaptionBitmap;
};

struct ComboItem {
  LONG lValue;
  const WCHAR* pszText;
};

struct ViewComboEntry {
  DWORD dwType;
  UINT uSubViewCombo;
  std::span<const ComboItem> subViews;
  UINT uSortCombo;
  std::span<const ComboItem> sortFields;
};

std::span<const NavigationPaneEntry> NavigationPanes();
const NavigationPaneEntry* FindNavigationPane(DWORD type);
// The row whose category name is `category`; null for "主页", "视图" and others.
const NavigationPaneEntry* FindNavigationPaneByCategory(const std::u16string& category);
const ViewComboEntry* FindViewCombos(DWORD type);
std::span<const ComboItem> ContactFindFields();
// The category name of a pane type (empty for none).
std::u16string CategoryName(DWORD type);
