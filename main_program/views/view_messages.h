// The main program's window messages between the frame, the navigation trees and the data
// views, one struct per message: what travels in wParam and lParam, and what the answer
// means. Senders fill a struct and Pack() it; receivers Unpack() the raw pair. No other
// file casts a message parameter.
#pragma once

#include "platform/desktop/messages.h"

namespace wm {

using platform::desktop::PackedMessage;

// WM_DATA_VIEW_REFRESH, posted to a navigation tree (and to the device pane, which ignores
// it): wParam the sub-view, or -1 for all; lParam how to refresh.
enum : LPARAM {
  REFRESH_REBUILD = 0,            // the tree is built again (so is any other value)
  REFRESH_COUNT_AND_CAPTION = 1,  // one sub-view's count; the frame also updates its caption
  REFRESH_COUNT = 2,              // one sub-view's count
};
inline constexpr LONG kAllSubViews = -1;

struct Refresh {
  static constexpr UINT kId = platform::desktop::WM_DATA_VIEW_REFRESH;
  LONG subView = kAllSubViews;
  LPARAM how = REFRESH_REBUILD;

  // A count of one sub-view, not a rebuild.
  bool CountsOne() const { return (how == REFRESH_COUNT_AND_CAPTION || how == REFRESH_COUNT) && subView >= 0; }
  PackedMessage Pack() const { return {kId, WPARAM(subView), how}; }
  static Refresh Unpack(WPARAM wParam, LPARAM lParam) { return {LONG(wParam), lParam}; }
};

// WM_DATA_VIEW_SELECT_TAB: to a data view, the tab and the favourites folder it shows
// (answer kDone, always); from a tree to the frame, the sub-view and the folder id or 0; to
// a tree, the sub-view whose first item it selects (answer kDone when it found one, else 0).
struct SelectTab {
  static constexpr UINT kId = platform::desktop::WM_DATA_VIEW_SELECT_TAB;
  static constexpr LRESULT kDone = 1;
  DWORD tab = 0;
  LONG folder = 0;

  PackedMessage Pack() const { return {kId, WPARAM(tab), LPARAM(folder)}; }
  static SelectTab Unpack(WPARAM wParam, LPARAM lParam) { return {DWORD(wParam), LONG(lParam)}; }
};

// WM_DATA_VIEW_GET_TAB: the view writes its current tab through the pointer (when not
// null); answer 1.
struct GetTab {
  static constexpr UINT kId = platform::desktop::WM_DATA_VIEW_GET_TAB;
  int* tab = nullptr;

  PackedMessage Pack() const { return {kId, reinterpret_cast<WPARAM>(tab), 0}; }
  static GetTab Unpack(WPARAM wParam, LPARAM) { return {reinterpret_cast<int*>(wParam)}; }
};

// The messages that carry one value in wParam and 0 in lParam.
template <UINT Id>
using ValueMessage = platform::desktop::WParamMessage<Id, DWORD>;
// The value is a tab. Answers: 1 for a list tab, else 0; the current list's sort column,
// -1 for none; the tab's total and its row count, 0 while it is unloaded.
using IsListTab = ValueMessage<platform::desktop::WM_DATA_VIEW_IS_LIST_TAB>;
using GetSortColumn = ValueMessage<platform::desktop::WM_DATA_VIEW_GET_SORT_COLUMN>;
using GetTotal = ValueMessage<platform::desktop::WM_DATA_VIEW_GET_TOTAL>;
using GetRows = ValueMessage<platform::desktop::WM_DATA_VIEW_GET_ROWS>;
// The value is a field id: to a view (answer 1 when the current list has a column of the
// field), and from a view to the frame after a sort.
using SortByField = ValueMessage<platform::desktop::WM_DATA_VIEW_SORT_BY_FIELD>;
using Sorted = ValueMessage<platform::desktop::WM_DATA_VIEW_SORTED>;
// The value is the contact view's find-field mask; answer 1.
using ContactFindFields = ValueMessage<platform::desktop::WM_CONTACT_FIND_FIELDS>;

// WM_DATA_VIEW_FIND: lParam the find text (null or empty: none); answer 0.
struct Find {
  static constexpr UINT kId = platform::desktop::WM_DATA_VIEW_FIND;
  const WCHAR* text = nullptr;

  PackedMessage Pack() const { return {kId, 0, reinterpret_cast<LPARAM>(text)}; }
  static Find Unpack(WPARAM, LPARAM lParam) { return {reinterpret_cast<const WCHAR*>(lParam)}; }
};

// WM_DATA_VIEW_RELOAD: no parameters; answer 0.
struct Reload {
  static constexpr UINT kId = platform::desktop::WM_DATA_VIEW_RELOAD;
  PackedMessage Pack() const { return {kId, 0, 0}; }
};

// WM_DATA_VIEW_SORT_ITEMS: a list's header asks its view to sort. wParam the column in the
// low byte and the ascending flag in bits 16 and up (ascending only when they hold 1);
// lParam the list's tab. Answer 0.
struct SortItems {
  static constexpr UINT kId = platform::desktop::WM_DATA_VIEW_SORT_ITEMS;
  DWORD column = 0;
  bool ascending = false;
  DWORD tab = 0;

  PackedMessage Pack() const { return {kId, WPARAM(column) | (WPARAM(ascending ? 1 : 0) << 16), LPARAM(tab)}; }
  static SortItems Unpack(WPARAM wParam, LPARAM lParam) {
    return {DWORD(wParam & 0xff), (wParam >> 16) == 1, DWORD(lParam)};
  }
};

// WM_TIMER to a data view: wParam the timer id.
struct Timer {
  static constexpr UINT kId = platform::desktop::WM_TIMER;
  UINT id = 0;

  static Timer Unpack(WPARAM wParam, LPARAM) { return {UINT(wParam)}; }
};

// WM_SHOW_DETAIL_PANE / WM_HIDE_DETAIL_PANE (the SMS detail pane) and
// WM_SHOW_DETAIL_LIST_PANE / WM_HIDE_DETAIL_LIST_PANE, to the frame: no parameters, the
// message says which.
template <UINT ShowId, UINT HideId>
struct PaneMessage {
  bool show = false;

  PackedMessage Pack() const { return {show ? ShowId : HideId, 0, 0}; }
  static PaneMessage Unpack(UINT msg) { return {msg == ShowId}; }
};
using DetailPane = PaneMessage<platform::desktop::WM_SHOW_DETAIL_PANE, platform::desktop::WM_HIDE_DETAIL_PANE>;
using DetailListPane =
    PaneMessage<platform::desktop::WM_SHOW_DETAIL_LIST_PANE, platform::desktop::WM_HIDE_DETAIL_LIST_PANE>;

}  // namespace wm
