// CDataView: the controller of a data view (SMS, call log, contacts). A view shows one
// record database of the account through a fixed set of tabs; exactly one tab is visible.
// Each tab keeps a row map, the record indexes it shows in display order. Lists are
// owner-data: the list holds only the item count ShowTab gave it and asks for each cell.
//
// Row maps are made by builds (CDataViewBuild below): by loader threads in slices for every
// tab, and on the GUI thread in one piece only where a caller needs the rows at once (ShowTab
// of an unloaded tab or with reload; the bench's reference). A grid's build also groups its
// rows (the conversations), so that the GUI thread only hands the groups to its control. A
// reload leaves each list that has rows, and each grid that shows groups, showing them
// (TAB_RELOADING, with the wait cursor while the current one is) until its build is whole;
// a tab the user opens before it was ever built (or a favourites tab opened on another
// folder) shows empty in the same state. The loader installs the build under the views' lock
// and posts OnTabBuilt, which shows it. Lock rule: building a slice of a row map, installing
// it, sorting a tab's rows and reading cells run under the views' lock (the document's), and
// inside it under the storage lock with flags 1. A build's sort takes neither: it holds
// nothing of the storage.
//
// Loaders (CDataViewLoader, data_view_loader.h) belong to their view: they check its
// stop flag between slices, and the destructor of the most derived view (or a new
// CreateTabs) stops and joins them outside the views' lock, before any override they
// call is gone. Tab states and build generations are atomic, since a loader reads them
// without the lock; a build whose tab's generation moved on (a reload, a sort, a build on
// the GUI thread) is dropped at its next slice and never installed.
//
// A list's row count is what ShowTab set on the GUI thread (ShownRows), never the live
// row map, which a loader may have rebuilt since; a row past the row map reads as empty.
//
// The record commands live in CDataViewCommands (data_view_commands.h); the members
// below forward to it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "main_program/csv/csv_import.h"
#include "main_program/views/data_view_commands.h"
#include "main_program/views/data_view_dialogs.h"
#include "main_program/views/data_view_document.h"
#include "main_program/views/data_view_host.h"
#include "main_program/views/data_view_loader.h"

// Two names by `collation` when there is one, and by their texts without regard to case
// where it has no order between them (or there is none).
int CompareNames(const NameCollation& collation, const SortName& a, const SortName& b);

class CDataView;

enum : UINT {
  DATA_VIEW_TIMER_REFRESH = 100,
  DATA_VIEW_TIMER_SYNC = 200,
};
enum : DWORD {
  DATA_VIEW_REFRESH_PERIOD = 10000,
  DATA_VIEW_SYNC_DELAY = 15000,
};

struct DataViewTab {
  std::atomic<int> nState{TAB_UNLOADED};
  std::atomic<unsigned> nBuild{0};    // moves on whenever a build in flight no longer fits the tab
  std::atomic<bool> bClaimed{false};  // a loader is building the tab
  bool bControl = false;
  int nKind = 0;
  std::unique_ptr<DWORD[]> pRowMap;
  DWORD cRowMap = 0;  // entries of the row map, the rows the filter kept first
  DWORD cRows = 0;
  DWORD cTotal = 0;
  DWORD cShownRows = 0;  // the list's item count, set by ShowTab
  RECORD_FIELD dwSortField;
  int bAscending = 0;
  // A grid's groups of its installed build, until they are handed to its control; with the
  // result of their grouping (a failure ends it, and what was grouped before is shown).
  std::vector<DataViewGridGroup> groups;
  bool bGroups = false;
  HRESULT hrGroups = S_OK;
};

// One build of a tab's row map, apart from the row map the tab's list shows. Read takes the
// rows [Next(), end) of its map, each under the views' lock and the storage lock (a loader
// lets go of both between slices, so the GUI thread never waits long); Sort orders the kept
// rows by the keys Read took (a grid's build groups them), under no lock (it reads no storage
// and nothing of the view but the build); the view installs the result in one step. A fresh build starts from every
// record in order and keeps what the view's filter keeps; a sort's build starts from the
// rows a tab holds and keeps them all.
class CDataViewBuild {
 public:
  // `rows` null: a fresh build of `count` records; else the `count` rows to sort.
  CDataViewBuild(DWORD tab, const DataViewTab& from, const DWORD* rows, DWORD count);
  virtual ~CDataViewBuild() = default;
  CDataViewBuild(const CDataViewBuild&) = delete;
  CDataViewBuild& operator=(const CDataViewBuild&) = delete;

  // A failed move ends a fresh build with the rows kept before it; a sort's build keeps the row.
  HRESULT Read(IDataBase* database, DWORD end);
  virtual HRESULT Sort() { return S_OK; }

  DWORD Tab() const { return m_nTab; }
  DWORD Next() const { return m_nNext; }
  DWORD Records() const { return m_cRecords; }
  bool Fresh() const { return m_bFresh; }
  bool Done() const { return m_nNext >= m_cRecords; }
  HRESULT Result() const { return m_hr; }

  std::unique_ptr<DWORD[]> pRowMap;
  DWORD cRows = 0;   // kept so far: the first cRows entries of the map
  DWORD cTotal = 0;  // what the filter counted (a fresh build)
  // A grid's build, once sorted: its rows grouped (bGrouped), and how the grouping ended.
  std::vector<DataViewGridGroup> groups;
  bool bGrouped = false;
  HRESULT hrGroups = S_OK;
  const int nKind;
  const RECORD_FIELD dwSortField;
  const int bAscending;

 protected:
  enum Verdict { LEFT_OUT, COUNTED, KEPT };
  // Called once per slice before its records, and after them; the database is the slice's.
  virtual void BeginSlice(IDataBase*) {}
  virtual void EndSlice() {}
  // The filter's verdict on the current record (a fresh build only).
  virtual Verdict Judge(IDataBase*, DWORD) { return KEPT; }
  // Takes the sort key of the current record, kept as row cRows.
  virtual void ReadKey(IDataBase*, DWORD) {}
  // Orders rows [0, cRows) by a comparison of their positions, as QuickSortWithContext does.
  void SortPositions(void* context, int (*compare)(void*, const void*, const void*));

 private:
  const DWORD m_nTab;
  const DWORD m_cRecords;  // entries of the map to read
  const bool m_bFresh;
  DWORD m_nNext = 0;
  HRESULT m_hr = S_OK;
};

class CDataView {
 public:
  CDataView(IDataViewDocument* doc, DWORD dataType, DWORD viewType);
  virtual ~CDataView();
  CDataView(const CDataView&) = delete;
  CDataView& operator=(const CDataView&) = delete;

  // The host must be set before the first initial update and outlive the view.
  void SetHost(IDataViewHost* host) { m_pHost = host; }
  // The dialogs of the record commands (may stay null: the commands then do nothing).
  void SetDialogs(IDataViewDialogs* dialogs) { m_pDialogs = dialogs; }
  IDataViewDialogs* Dialogs() const { return m_pDialogs; }

  // In slot order.
  virtual HRESULT CreateTabs() { return E_NOTIMPL; }
  // Sorts the tab's row map by its sort field. Under the views' lock.
  virtual HRESULT SortRows(DWORD, IDataBase*) { return E_NOTIMPL; }
  virtual HRESULT InitViewData(DWORD tab, BOOL sort);
  virtual HRESULT GroupViewInit(DWORD) { return S_OK; }
  // Makes a tab ready for display. A tab unloaded, or any with `reload`, is built here in one
  // piece, for callers that need its rows at once; the user's choices open tabs without that
  // (OpenTab).
  virtual HRESULT ShowTab(DWORD tab, BOOL reload);
  // The column table and, when asked for, the default sort field; the column count.
  virtual DWORD GetColumns(DWORD tab, const DataViewColumn** columns, RECORD_FIELD* defaultSortField);
  virtual BOOL IsFavoritesTab(DWORD) { return FALSE; }
  // A build of the tab: fresh over `count` records (`rows` null), or of the `count` rows to
  // sort. Under the views' lock (it reads the tab's sort field). Every record kept, no sort
  // here; a view with a filter and an order overrides it.
  virtual std::unique_ptr<CDataViewBuild> NewBuild(DWORD tab, const DWORD* rows, DWORD count);
  // Hands a whole build to its tab, TAB_LOADED, unless the tab's generation moved past
  // `generation`. Under the views' lock.
  bool InstallBuild(CDataViewBuild& build, unsigned generation);
  // GUI thread, posted by a loader once it installed a tab's build: the current list or grid
  // shows it.
  void OnTabBuilt(DWORD tab);
  // The bench's reference: ReloadAll, and the opening of a tab never built, build the current
  // tab on the GUI thread, in one piece, as the program once did.
  void SetReloadInPlace(bool inPlace) { m_bReloadInPlace = inPlace; }

  // Window events, GUI thread.
  void OnInitialUpdate();
  // Hints 1 (filter) and 2 (contact) reload every tab; others are ignored.
  virtual void OnUpdate(intptr_t hint);
  void OnSetFocus();
  void OnTimer(UINT id);
  // The WM_DATA_VIEW_* messages and WM_TIMER, each unpacked by its wm:: helper.
  virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  LRESULT SelectTab(DWORD tab, LONG folder);
  LRESULT SortByField(DWORD field);
  LRESULT OnSortItems(const wm::SortItems& sort);
  // Selected rows of a list tab; 0 for a grid tab, a bad index, or a list whose rows a loader
  // is building (a row may name another record until they are installed).
  DWORD GetSelectedRows(DWORD tab, std::vector<DWORD>* rows);
  // Every tab to be built again: a list with rows, or a grid showing groups, goes on showing
  // them (TAB_RELOADING, the current one under the wait cursor) while a loader builds the
  // new ones. Returns without waiting for a build.
  void ReloadAll();
  BOOL IsTabShown(DWORD tab);
  void ShowCurrentTabOnly();
  // A local change: timer 200 raises one synchronisation 15 s after the last change.
  void RestartSyncTimer();
  // True when exactly one row of the current list is selected and its number belongs to a
  // contact. Reads the storage: command updates call it in the kit's update pass only.
  BOOL IsSelectedItemWithContactName(DWORD dataType, RECORD_FIELD numberField);

  // Record commands on the current list tab, run by CDataViewCommands (its lock rule
  // applies). Each takes the storage lock through its guard for its database work only
  // (never across a dialog), and after any change, a failed or partial one included,
  // flushes and reloads every tab.
  // 1 when the change was written, else 0.
  int DeleteSelectedItems(UINT questionId, RECORD_FIELD flagsField, BOOL permanent) {
    return m_commands.DeleteSelectedItems(questionId, flagsField, permanent);
  }
  int UndeleteSelectedItems(RECORD_FIELD flagsField) { return m_commands.UndeleteSelectedItems(flagsField); }
  int UndeleteAllItems(RECORD_FIELD flagsField) { return m_commands.UndeleteAllItems(flagsField); }
  int DeletePermanentAll(RECORD_FIELD flagsField) { return m_commands.DeletePermanentAll(flagsField); }
  // 1 when nothing is selected; E_FAIL when cancelled or the folder is unknown; else the
  // last database result.
  HRESULT AddFavorite(const WCHAR* kind, UINT rootNameId, RECORD_FIELD folderField) {
    return m_commands.AddFavorite(kind, rootNameId, folderField);
  }
  HRESULT RemoveFavorite(RECORD_FIELD folderField) { return m_commands.RemoveFavorite(folderField); }
  // CONTACT_MODE_NEW a new contact (from a message, a call, or the contact view),
  // CONTACT_MODE_EDIT the selected contact.
  HRESULT AddContact(DWORD dataType, RECORD_FIELD numberField, DWORD mode) {
    return m_commands.AddContact(dataType, numberField, mode);
  }
  // The import and export wizards and the CSV engine. The import shows the count; the
  // export returns 1 when cancelled.
  HRESULT OnImport(void* context, UINT titleId, DWORD kind, UINT dataNameId, CSVImportRecordCallback callback) {
    return m_commands.OnImport(context, titleId, kind, dataNameId, callback);
  }
  HRESULT OnExport(UINT titleId, DWORD kind) { return m_commands.OnExport(titleId, kind); }

  // Starts a loader for the tabs still unloaded.
  void StartLoader();
  // Stops and joins every loader; never under the views' lock.
  void StopLoaders();

  DWORD TabCount() const { return m_cTabs; }
  LONG CurrentTab() const { return m_nCurrentTab; }
  LONG FavoritesFolder() const { return m_nFavoritesFolder.load(); }
  DWORD DataType() const { return m_dwDataType; }
  DWORD ViewType() const { return m_dwViewType; }
  int TabState(DWORD tab) const { return tab < m_cTabs ? m_pTabs[tab].nState.load() : -1; }
  int TabKind(DWORD tab) const { return tab < m_cTabs ? m_pTabs[tab].nKind : 0; }
  // The list's item count of a tab, as ShowTab set it.
  DWORD ShownRows(DWORD tab);
  // The record of a row of a list: -1 past the shown rows or the row map. Under the views' lock.
  LONG RecordOfRow(DWORD tab, DWORD row);
  // The rows that show `records`, in list order. Under the views' lock.
  std::vector<DWORD> RowsOfRecords(DWORD tab, const std::vector<LONG>& records);
  IDataViewDocument* Doc() const { return m_pDoc; }
  IDataViewHost* Host() const { return m_pHost; }

 protected:
  struct TabDefinition {
    int nKind;
  };
  // The common shape of CreateTabs: tabs of the given kinds, the current one
  // shown, then a loader and timer 100.
  HRESULT CreateTabsOf(const TabDefinition* tabs, DWORD count);
  void DestroyTabs();
  DataViewTab& Tab(DWORD tab) { return m_pTabs[tab]; }
  // The tab's sort column in the column table, -1 when none has its field.
  int ColumnOfField(DWORD tab, DWORD field);

  IDataViewDocument* m_pDoc;
  IDataViewHost* m_pHost = nullptr;
  std::unique_ptr<DataViewTab[]> m_pTabs;
  DWORD m_cTabs = 0;
  std::atomic<LONG> m_nCurrentTab{-1};  // set on the GUI thread; a loader builds it first
  int m_bTabsCreated = 0;
  DWORD m_dwDataType;
  DWORD m_dwViewType;
  LONG m_nDefaultTab = 0;
  std::atomic<LONG> m_nFavoritesFolder{-1};  // read by the loaders' filters
  IDataViewDialogs* m_pDialogs = nullptr;

 private:
  friend class CDataViewLoader;  // reads the tab table
  // A tab a loader has to build: unloaded, or reloading.
  bool NeedsBuild(DWORD tab) const;
  // GUI thread: shows the tab the user chose without building it here. One never built, or
  // (`fresh`) a favourites tab whose rows are another folder's, shows empty as reloading
  // until a loader's build lands (OnTabBuilt); one with rows or groups shows them. The
  // caller starts a loader (StartLoaderFor).
  void OpenTab(DWORD tab, bool fresh);
  // Starts a loader when the tab needs a build.
  void StartLoaderFor(DWORD tab);
  bool AnyTabUnloaded();
  // The wait cursor while the current tab waits for a loader's build.
  void UpdateReloadWait();
  bool IsListTab(DWORD tab) const;
  // The tab's total or row count; 0 for a missing or unloaded tab.
  LRESULT CountOf(DWORD tab, DWORD DataViewTab::*count);

  bool m_bReloadInPlace = false;
  bool m_bReloadWait = false;  // GUI thread: the wait cursor UpdateReloadWait began
  CDataViewLoader m_loader{*this};
  CDataViewCommands m_commands{*this};
};

// The wait cursor of the host for the life of the scope.
class CDataViewWait {
 public:
  explicit CDataViewWait(IDataViewHost* host) : m_pHost(host) {
    if (m_pHost) m_pHost->BeginWait();
  }
  ~CDataViewWait() {
    if (m_pHost) m_pHost->EndWait();
  }
  CDataViewWait(const CDataViewWait&) = delete;
  CDataViewWait& operator=(const CDataViewWait&) = delete;

 private:
  IDataViewHost* m_pHost;
};
