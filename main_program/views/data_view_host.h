// What a data view asks of the window that hosts it (the widget side, or a test's fake).
// The controller owns no widget: it tells the host which tab controls to make, what item
// count and sort marker a list shows, which control is visible, and what a grid holds.
//
// Threads: PostRefresh and PostTabBuilt may be called from a loader thread and must only
// queue; every other call comes on the GUI thread. The host outlives the controller's
// loaders (the controller's destructor joins them).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "main_program/views/view_messages.h"
#include "platform/base/types.h"

// A contact's name as the lists order it: its text, and how many of its first characters may
// hold a surname (0 when nothing marks the name as a person's: it is read as written).
struct SortName {
  std::u16string_view text;
  size_t surname = 0;
};
using NameCollation = std::function<int(const SortName&, const SortName&)>;

// Tab states and kinds. A list tab RELOADING shows the rows of its last build (a grid tab the
// groups its control holds) while a loader builds new ones; they replace the old in one step
// on the GUI thread (CDataView::OnTabBuilt).
enum : int { TAB_UNLOADED = 0, TAB_LOADED = 1, TAB_SHOWN = 2, TAB_RELOADING = 3 };
enum : int { TAB_LIST = 1, TAB_GRID = 2 };

// One column of a view's lists. Kind 0 is an image column, kind 1 a text column.
struct DataViewColumn {
  RECORD_FIELD dwField;
  int nHeaderKind;
  const WCHAR* pszHeader;
  int nWidth;
  int nImage;
  int nFormat;  // 0 left aligned
};

// One cell as a list asks for it: its text and its image (-1 none).
struct DataViewCell {
  std::u16string text;
  int image = -1;
};

// The rows of a grid tab: groups of (name, value, image) rows.
struct DataViewGridRow {
  std::u16string name;
  std::u16string value;
  int image = -1;
};
struct DataViewGridGroup {
  std::u16string caption;
  std::vector<DataViewGridRow> rows;
};

class IDataViewHost {
 public:
  virtual ~IDataViewHost() = default;

  // Makes the control of a tab: a list with the view's columns (GetColumns) or a grid,
  // hidden. False when it cannot.
  virtual bool CreateTabControl(DWORD tab, int kind) = 0;
  virtual void DestroyTabControls() = 0;
  virtual void ShowTabControl(DWORD tab, bool show) = 0;
  virtual bool IsTabControlVisible(DWORD tab) = 0;
  virtual bool IsViewVisible() = 0;

  // Lists.
  virtual void SetItemCount(DWORD tab, DWORD count) = 0;
  virtual void SetSortMarker(DWORD tab, int column, bool ascending) = 0;
  // The header's sort column, -1 for none or no list.
  virtual int GetSortColumn(DWORD tab) = 0;
  virtual void InvalidateList(DWORD tab) = 0;
  // Selected rows of a list tab, in list order.
  virtual std::vector<DWORD> GetSelectedRows(DWORD tab) = 0;
  // Selects exactly `rows` (in list order); the first becomes the current row, scrolled to.
  virtual void SelectRows(DWORD tab, const std::vector<DWORD>& rows) = 0;

  // Grids: the groups replace what the grid held; groups are shown collapsed.
  virtual void FillGrid(DWORD tab, std::vector<DataViewGridGroup> groups) = 0;

  // wm::Refresh (tab, REFRESH_REBUILD) to the navigation pane of the view's type. Any thread.
  virtual void PostRefresh(DWORD tab) = 0;
  // Queues the controller's OnTabBuilt(tab) for the GUI thread. Any thread; only queues.
  virtual void PostTabBuilt(DWORD tab) = 0;
  // To the main window: wm::Sorted after a sort, wm::DetailPane to show or hide the SMS
  // detail pane.
  virtual void SendToMainWindow(const wm::Sorted& message) = 0;
  virtual void SendToMainWindow(const wm::DetailPane& message) = 0;

  // Window timers of the view; setting one that runs restarts it.
  virtual void SetTimer(UINT id, DWORD periodMs, bool oneShot) = 0;
  virtual void KillTimer(UINT id) = 0;

  // The wait cursor; nests.
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;

  // The order of contact names in the user's language for one sort: negative, 0 or positive.
  // Made on the thread that sorts and used there only. Empty: names compare as texts do,
  // without regard to case.
  virtual NameCollation MakeNameCollation() { return {}; }
};
