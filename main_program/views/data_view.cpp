/*
 * Implements the GUI-thread side of a data view: making its tabs, building a tab's row map in one
 * piece when a caller needs it at once, installing builds, showing tabs, reloading, sorting and
 * dispatching the view's messages. Each tab's nState and nBuild are what this code shares with the
 * loader threads. Any change that outdates a build in flight bumps nBuild under the views' lock,
 * so InstallBuild drops the stale build. State changes come first; StartLoader or StartLoaderFor
 * follows, so that a loader finds the tabs still to build. CreateTabsOf and the destructor stop
 * the loaders before the tabs they read are replaced or torn down.
 */
#include "main_program/views/data_view.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "account/phone_text.h"
#include "common/text/text_compare.h"
#include "common/trace/trace.h"
#include "platform/base/unknown.h"

using platform::ComPtr;
using wm::PackedMessage;

namespace {

// Used by the catch-all handlers below to record the method in which an exception was caught; each
// caller then returns its own result instead of letting the exception leave the handler.
void TraceException(const char16_t* where) {
  TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", where);
}

}  // namespace

// Normalises either comparison to -1, 0 or 1. For example, a collation that finds no order between
// "anna" and "Anna" falls through to the case-blind text compare, which also gives 0.
int CompareNames(const NameCollation& collation, const SortName& a, const SortName& b) {
  if (collation) {
    const int order = collation(a, b);
    if (order != 0) return order;
  }
  // Both lengths are narrowed to int for the compare; any sign the text compare returns, such as
  // 7, becomes 1 below.
  const int byText = CompareStringNoCaseN(a.text.data(), int(a.text.size()), b.text.data(), int(b.text.size()));
  return byText < 0 ? -1 : (byText > 0 ? 1 : 0);
}

CDataView::CDataView(IDataViewDocument* doc, DWORD dataType, DWORD viewType)
    : m_pDoc(doc), m_dwDataType(dataType), m_dwViewType(viewType) {}

// Loaders are stopped first, so none is still working on the tabs when the timers go. EndWait runs
// only for a wait UpdateReloadWait began, which keeps BeginWait and EndWait paired.
CDataView::~CDataView() {
  StopLoaders();
  if (m_pHost && m_bReloadWait) m_pHost->EndWait();
  if (m_pHost) {
    m_pHost->KillTimer(DATA_VIEW_TIMER_REFRESH);
    m_pHost->KillTimer(DATA_VIEW_TIMER_SYNC);
  }
}

void CDataView::DestroyTabs() {
  if (m_pHost) m_pHost->DestroyTabControls();
  m_pTabs.reset();
  m_cTabs = 0;
  m_bTabsCreated = 0;
  // -1 means no tab is current; CreateTabsOf saves and restores the current tab around this reset.
  m_nCurrentTab = -1;
}

HRESULT CDataView::CreateTabsOf(const TabDefinition* tabs, DWORD count) {
  if (!m_pHost) return E_UNEXPECTED;
  // Loaders of the old tabs read them without the lock: they end before the tabs do.
  StopLoaders();
  platform::AutoLock views(m_pDoc->ViewsLock());
  // DestroyTabs sets the current tab to -1, so it is saved here and put back right after.
  const LONG current = m_nCurrentTab;
  DestroyTabs();
  m_nCurrentTab = current;
  // On allocation failure, m_cTabs is still 0 from DestroyTabs, so no index check lets a caller
  // reach the null table.
  m_pTabs.reset(new (std::nothrow) DataViewTab[count]);
  if (!m_pTabs) return E_OUTOFMEMORY;
  m_cTabs = count;
  RECORD_FIELD defaultSort;
  for (DWORD tab = 0; tab < count; ++tab) {
    DataViewTab& t = m_pTabs[tab];
    if (!m_pHost->CreateTabControl(tab, tabs[tab].nKind)) return E_FAIL;
    t.bControl = true;
    t.nKind = tabs[tab].nKind;
    if (t.nKind == TAB_LIST) {
      // Only the default sort field is asked for here. A list starts sorted by it, descending
      // (bAscending 0).
      GetColumns(tab, nullptr, &defaultSort);
      t.dwSortField = defaultSort;
      t.bAscending = 0;
    }
    // Only the current tab is opened now; every other tab stays unloaded for the loader started
    // below.
    if (LONG(tab) == m_nCurrentTab) OpenTab(tab, false);
    m_pHost->ShowTabControl(tab, LONG(tab) == m_nCurrentTab);
  }
  m_bTabsCreated = 1;
  StartLoader();
  UpdateReloadWait();
  m_pHost->SetTimer(DATA_VIEW_TIMER_REFRESH, DATA_VIEW_REFRESH_PERIOD, false);
  return S_OK;
}

// The base view has no columns: ColumnOfField then gives -1 and OnSortItems does nothing. Views
// with lists override this.
DWORD CDataView::GetColumns(DWORD, const DataViewColumn** columns, RECORD_FIELD*) {
  if (columns) *columns = nullptr;
  return 0;
}

// Linear search for the first column showing the field. With column fields {5, 9, 12} and field 9,
// the result is 1.
int CDataView::ColumnOfField(DWORD tab, DWORD field) {
  const DataViewColumn* columns = nullptr;
  const DWORD count = GetColumns(tab, &columns, nullptr);
  for (DWORD c = 0; columns && c < count; ++c)
    if (columns[c].dwField == field) return int(c);
  return -1;
}

// Builds the tab in one piece on the calling thread, holding the views' lock and the storage read
// lock throughout.
HRESULT CDataView::InitViewData(DWORD tab, BOOL sort) {
  if (tab >= m_cTabs) return E_INVALIDARG;
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  try {
    DataViewTab& t = m_pTabs[tab];
    // A loader's build of this tab in flight is older than this one: it is dropped.
    const unsigned generation = t.nBuild.fetch_add(1) + 1;
    // Attach takes over the reference GetDataSource returned, so it is released when the scope
    // ends.
    auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(m_dwDataType));
    if (!database) {
      // Nothing to show (no account bound, or no database of this kind): no row of what an
      // earlier database held stays.
      t.pRowMap.reset();
      t.cRowMap = t.cRows = t.cTotal = 0;
      t.groups.clear();
      // A grid with no database counts as grouped with no groups, so nothing old is handed to its
      // control.
      t.bGroups = t.nKind == TAB_GRID;
      t.hrGroups = S_OK;
      t.nState.store(TAB_LOADED);
      // S_FALSE is a success code, so ShowTab goes on to show the empty tab.
      return S_FALSE;
    }
    const DWORD n = database->GetRecordCount();
    // A null row list asks for a fresh build over all n records, judged by the view's filter.
    std::unique_ptr<CDataViewBuild> build = NewBuild(tab, nullptr, n);
    // The build reports E_OUTOFMEMORY from its constructor when it could not allocate its map.
    if (!build || build->Result() == E_OUTOFMEMORY) return E_OUTOFMEMORY;
    // Reading up to n in a single call builds the whole map in one slice.
    build->Read(database.Get(), n);
    if (sort) {
      const HRESULT hr = build->Sort();
      if (FAILED(hr)) return hr;
    }
    InstallBuild(*build, generation);
    return S_OK;
  } catch (...) {
    TraceException(u"CDataView::InitViewData");
    return S_OK;
  }
}

std::unique_ptr<CDataViewBuild> CDataView::NewBuild(DWORD tab, const DWORD* rows, DWORD count) {
  if (tab >= m_cTabs) return nullptr;
  return std::unique_ptr<CDataViewBuild>(new (std::nothrow) CDataViewBuild(tab, m_pTabs[tab], rows, count));
}

// Moves the build's map and groups into the tab in one step. cShownRows is left alone: the list
// keeps the item count it was given until ShowTab runs again.
bool CDataView::InstallBuild(CDataViewBuild& build, unsigned generation) {
  m_pDoc->ViewsLock().AssertHeld();
  if (build.Tab() >= m_cTabs) return false;
  DataViewTab& t = m_pTabs[build.Tab()];
  // A reload, a sort, a fresh OpenTab or a GUI-thread build that bumped nBuild since the build
  // began makes it stale.
  if (t.nBuild.load() != generation) return false;
  t.pRowMap = std::move(build.pRowMap);
  t.cRowMap = t.cRows = build.cRows;
  t.cTotal = build.cTotal;
  t.groups = std::move(build.groups);
  t.bGroups = build.bGrouped;
  t.hrGroups = build.hrGroups;
  t.nState.store(TAB_LOADED);
  return true;
}

HRESULT CDataView::ShowTab(DWORD tab, BOOL reload) {
  if (tab >= m_cTabs || !m_pHost) return E_INVALIDARG;
  DataViewTab& t = m_pTabs[tab];
  if (t.nKind == TAB_LIST) {
    // A list is built here only when it was never loaded or a reload is asked for; a reloading
    // list is left to its loader.
    if (t.nState.load() == TAB_UNLOADED || reload) {
      const HRESULT hr = InitViewData(tab, TRUE);
      if (FAILED(hr)) return hr;
    }
    DWORD rows = 0;
    bool reloading = false;
    {
      platform::AutoLock views(m_pDoc->ViewsLock());
      // The item count is clamped to the installed map. For example, cRows 120 with cRowMap 100
      // shows 100 rows.
      rows = t.cShownRows = std::min(t.cRows, t.cRowMap);
      // Its last rows stay shown, and it stays to be built again by its loader.
      reloading = t.nState.load() == TAB_RELOADING;
      if (!reloading) t.nState.store(TAB_SHOWN);
    }
    m_pHost->SetItemCount(tab, rows);
    m_pHost->SetSortMarker(tab, ColumnOfField(tab, t.dwSortField), t.bAscending != 0);
    // A reloading list keeps its old rows on screen and skips the refresh until OnTabBuilt.
    if (reloading) return S_OK;
  } else if (t.nKind == TAB_GRID) {
    // A grid reloading shows its last groups until its loader's build is in (OnTabBuilt).
    if (!reload && t.nState.load() == TAB_RELOADING) return S_OK;
    // If regrouping fails, a grid that was already shown is still refreshed with what it had; one
    // that was not shown is left as it is.
    const bool wasShown = t.nState.load() == TAB_SHOWN;
    if (reload) t.nState.store(TAB_UNLOADED);
    if (SUCCEEDED(GroupViewInit(tab))) t.nState.store(TAB_SHOWN);
    else if (!wasShown) return S_OK;
  } else {
    // Neither list nor grid: the kind is unknown.
    return E_FAIL;
  }
  m_pHost->PostRefresh(tab);
  return S_OK;
}

DWORD CDataView::ShownRows(DWORD tab) {
  if (tab >= m_cTabs) return 0;
  platform::AutoLock views(m_pDoc->ViewsLock());
  return m_pTabs[tab].cShownRows;
}

// Takes no lock itself; callers hold the views' lock. With cShownRows 10 and a newly installed map
// of 6 entries, row 7 gives -1.
LONG CDataView::RecordOfRow(DWORD tab, DWORD row) {
  if (tab >= m_cTabs) return -1;
  const DataViewTab& t = m_pTabs[tab];
  if (row >= t.cShownRows || row >= t.cRowMap || !t.pRowMap) return -1;
  return LONG(t.pRowMap[row]);
}

// Duplicate records collapse in the set, and the scan stops once as many rows as distinct records
// were found. With records {4, 4, 9}, it stops at the second match.
std::vector<DWORD> CDataView::RowsOfRecords(DWORD tab, const std::vector<LONG>& records) {
  std::vector<DWORD> rows;
  if (tab >= m_cTabs) return rows;
  m_pDoc->ViewsLock().AssertHeld();
  const DataViewTab& t = m_pTabs[tab];
  const std::unordered_set<LONG> wanted(records.begin(), records.end());
  const DWORD shown = std::min(t.cShownRows, t.cRowMap);
  for (DWORD row = 0; row < shown && t.pRowMap && rows.size() < wanted.size(); ++row) {
    if (wanted.count(LONG(t.pRowMap[row]))) rows.push_back(row);
  }
  return rows;
}

void CDataView::ReloadAll() {
  if (!m_pHost) return;
  for (DWORD tab = 0; tab < m_cTabs; ++tab) {
    DataViewTab& t = m_pTabs[tab];
    if (!t.bControl) continue;
    // Decided before the lock is taken; it says whether the user is looking at this tab now.
    const bool visible = LONG(tab) == m_nCurrentTab && m_pHost->IsTabControlVisible(tab);
    {
      // Under the lock, as an install is: a build in flight then either landed before or is dropped.
      platform::AutoLock views(m_pDoc->ViewsLock());
      t.nBuild.fetch_add(1);
      // A list that has rows, and a grid that shows groups, show them until a loader has built
      // the new ones; a grid's groups not yet shown are of the old build.
      const int state = t.nState.load();
      // Reload-in-place never keeps old rows. A loaded list becomes TAB_RELOADING; a loaded grid
      // whose groups were never handed to its control becomes TAB_UNLOADED and its groups are
      // cleared.
      const bool keep = !m_bReloadInPlace && (t.nKind == TAB_LIST ? state != TAB_UNLOADED
                                                                   : state == TAB_SHOWN || state == TAB_RELOADING);
      t.nState.store(keep ? TAB_RELOADING : TAB_UNLOADED);
      if (t.nKind == TAB_GRID && !keep) {
        t.groups.clear();
        t.bGroups = false;
      }
    }
    // For the bench's reference, the current tab is built again here: the user waits for it.
    if (visible && t.nState.load() == TAB_UNLOADED) {
      CDataViewWait wait(m_pHost);
      ShowTab(tab, TRUE);
    }
  }
  // Called after every tab's state is set, so the wait cursor matches the current tab's final
  // state.
  UpdateReloadWait();
  // Loaders are started only while the view is visible. Otherwise the tabs stay marked for a build
  // until OnSetFocus or the timer starts one.
  if (m_pHost->IsViewVisible()) StartLoader();
}

// No bounds check: every caller passes an index below m_cTabs.
bool CDataView::NeedsBuild(DWORD tab) const {
  const int state = m_pTabs[tab].nState.load();
  return m_pTabs[tab].bControl && (state == TAB_UNLOADED || state == TAB_RELOADING);
}

void CDataView::OpenTab(DWORD tab, bool fresh) {
  DataViewTab& t = m_pTabs[tab];
  // A grid handed the groups its loader made takes a while to fill.
  CDataViewWait wait(m_pHost);
  // The bench's reference path builds on the GUI thread through ShowTab instead of leaving it to a
  // loader.
  if (m_bReloadInPlace) {
    ShowTab(tab, fresh ? TRUE : FALSE);
    return;
  }
  if (fresh) {
    // Under the lock, as an install is: a build of the old folder either landed before or is dropped.
    platform::AutoLock views(m_pDoc->ViewsLock());
    t.nBuild.fetch_add(1);
    // The old folder's rows are dropped at once, so the tab shows empty rather than another
    // folder's records.
    t.pRowMap.reset();
    t.cRowMap = t.cRows = t.cTotal = 0;
    t.nState.store(TAB_RELOADING);
  } else {
    // One step: a build installed meanwhile is shown below, not built again.
    int unloaded = TAB_UNLOADED;
    // Only an unloaded tab moves to reloading. If a loader installed a build meanwhile, the tab
    // stays TAB_LOADED and ShowTab shows that build.
    t.nState.compare_exchange_strong(unloaded, TAB_RELOADING);
  }
  // Builds nothing: a tab reloading shows what it has, one loaded its build.
  ShowTab(tab, FALSE);
}

void CDataView::StartLoaderFor(DWORD tab) {
  if (NeedsBuild(tab)) StartLoader();
}

// m_bReloadWait remembers whether a wait is open, so the host's BeginWait and EndWait are called
// only on a change and always in pairs.
void CDataView::UpdateReloadWait() {
  if (!m_pHost) return;
  const bool wait = m_nCurrentTab >= 0 && DWORD(m_nCurrentTab) < m_cTabs &&
                    m_pTabs[m_nCurrentTab].nState.load() == TAB_RELOADING && m_pHost->IsViewVisible();
  if (wait == m_bReloadWait) return;
  m_bReloadWait = wait;
  if (wait) m_pHost->BeginWait();
  else m_pHost->EndWait();
}

void CDataView::OnTabBuilt(DWORD tab) {
  if (tab >= m_cTabs || !m_pHost) return;
  // The current list or grid shows its new rows; another is shown when it is chosen.
  if (LONG(tab) == m_nCurrentTab && m_pTabs[tab].nState.load() == TAB_LOADED) {
    ShowTab(tab, FALSE);
    if (m_pTabs[tab].nKind == TAB_LIST) m_pHost->InvalidateList(tab);
  }
  UpdateReloadWait();
}

BOOL CDataView::IsTabShown(DWORD tab) {
  return tab < m_cTabs && m_pTabs[tab].nState.load() == TAB_SHOWN ? TRUE : FALSE;
}

void CDataView::ShowCurrentTabOnly() {
  if (!m_pHost) return;
  for (DWORD tab = 0; tab < m_cTabs; ++tab)
    if (m_pTabs[tab].bControl) m_pHost->ShowTabControl(tab, LONG(tab) == m_nCurrentTab);
}

void CDataView::OnInitialUpdate() {
  // Tabs are created once; CreateTabsOf sets the flag once it succeeds.
  if (m_bTabsCreated) return;
  CreateTabs();
}

void CDataView::OnUpdate(intptr_t hint) {
  if (hint == DOC_HINT_FILTER || hint == DOC_HINT_CONTACT) ReloadAll();
}

bool CDataView::AnyTabUnloaded() {
  for (DWORD tab = 0; tab < m_cTabs; ++tab)
    if (NeedsBuild(tab)) return true;
  return false;
}

void CDataView::OnSetFocus() {
  if (!m_pHost) return;
  // With a valid current tab, it is opened unless it is already shown or waiting for a loader.
  if (m_nCurrentTab >= 0 && DWORD(m_nCurrentTab) < m_cTabs) {
    const int state = m_pTabs[m_nCurrentTab].nState.load();
    if (state != TAB_SHOWN && state != TAB_RELOADING) OpenTab(DWORD(m_nCurrentTab), false);
    UpdateReloadWait();
    if (AnyTabUnloaded()) StartLoader();
  } else if (m_nCurrentTab < 0 && m_nDefaultTab >= 0 && DWORD(m_nDefaultTab) < m_cTabs) {
    m_nCurrentTab = m_nDefaultTab;
    OpenTab(DWORD(m_nCurrentTab), false);
    {
      platform::AutoLock views(m_pDoc->ViewsLock());
      m_pHost->ShowTabControl(DWORD(m_nCurrentTab), true);
    }
    UpdateReloadWait();
    if (AnyTabUnloaded()) StartLoader();
  }
}

void CDataView::OnTimer(UINT id) {
  if (!m_pHost) return;
  if (id == DATA_VIEW_TIMER_REFRESH) {
    // Polled on each refresh tick; a data change re-binds and reloads everything, while an
    // unchanged store only opens a current tab left unshown.
    if (m_pDoc->IsDataChanged(m_dwDataType)) {
      // The re-bind and the reload under the views' lock: no loader works on the storage
      // while it is bound again. The re-bind's contact look-ups are built on a worker; the
      // loaders wait for them, and the current list shows its last rows under the wait
      // cursor until its new ones are in.
      CDataViewWait wait(m_pHost);
      platform::AutoLock views(m_pDoc->ViewsLock());
      m_pDoc->RefreshData(m_dwDataType);
      ReloadAll();
    } else if (m_nCurrentTab >= 0 && DWORD(m_nCurrentTab) < m_cTabs &&
               m_pTabs[m_nCurrentTab].nState.load() != TAB_SHOWN &&
               m_pTabs[m_nCurrentTab].nState.load() != TAB_RELOADING) {
      const DWORD tab = DWORD(m_nCurrentTab);
      OpenTab(tab, false);
      UpdateReloadWait();
      StartLoaderFor(tab);
    }
  } else if (id == DATA_VIEW_TIMER_SYNC) {
    m_pDoc->SynchronizeAll();
    // Killing the timer after it fires makes the synchronisation run once per RestartSyncTimer.
    m_pHost->KillTimer(DATA_VIEW_TIMER_SYNC);
  }
}

void CDataView::RestartSyncTimer() {
  if (m_pHost) m_pHost->SetTimer(DATA_VIEW_TIMER_SYNC, DATA_VIEW_SYNC_DELAY, true);
}

LRESULT CDataView::SelectTab(DWORD tab, LONG folder) {
  if (tab >= m_cTabs) return wm::SelectTab::kDone;
  const bool changed = LONG(tab) != m_nCurrentTab;
  m_nCurrentTab = LONG(tab);
  // The folder changes only for a favourites tab, so otherFolder can be true only there.
  const LONG old = m_nFavoritesFolder.load();
  if (IsFavoritesTab(tab)) m_nFavoritesFolder.store(folder);
  // Another folder: the tab's rows are the old folder's.
  const bool otherFolder = old != m_nFavoritesFolder.load();
  if (!otherFolder) {
    // Choosing the same tab on the same folder does nothing.
    if (!changed) return wm::SelectTab::kDone;
    // An already shown tab needs no build: only the visible controls change.
    if (m_pTabs[tab].nState.load() == TAB_SHOWN) {
      ShowCurrentTabOnly();
      UpdateReloadWait();
      return wm::SelectTab::kDone;
    }
  }
  // On a new folder, fresh clears the old folder's rows before the loader builds the new ones.
  OpenTab(tab, otherFolder);
  ShowCurrentTabOnly();
  UpdateReloadWait();
  StartLoaderFor(tab);
  return wm::SelectTab::kDone;
}

LRESULT CDataView::SortByField(DWORD field) {
  if (m_nCurrentTab < 0 || DWORD(m_nCurrentTab) >= m_cTabs || !m_pHost) return 0;
  const DWORD tab = DWORD(m_nCurrentTab);
  DataViewTab& t = m_pTabs[tab];
  if (t.nKind != TAB_LIST) return 0;
  const int column = ColumnOfField(tab, field);
  if (column < 0) return 0;
  bool ascending = false;
  // Clicking the sorted column again flips its direction; a newly chosen column starts descending.
  // A column sorted ascending (bAscending 1) goes descending on the next click.
  if (m_pHost->GetSortColumn(tab) == column) ascending = t.bAscending == 0;
  m_pHost->SetSortMarker(tab, column, ascending);
  const PackedMessage sort = wm::SortItems{DWORD(column), ascending, tab}.Pack();
  // Routed through OnMessage, so a view that overrides OnMessage also sees the sort.
  OnMessage(sort.msg, sort.wParam, sort.lParam);
  return 1;
}

LRESULT CDataView::OnSortItems(const wm::SortItems& sort) {
  const DWORD tab = sort.tab;
  if (tab >= m_cTabs) return 0;
  // Under the views' lock, like every other change of a row map.
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  try {
    auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(m_dwDataType));
    if (!database) return 0;
    const DataViewColumn* columns = nullptr;
    const DWORD count = GetColumns(tab, &columns, nullptr);
    const DWORD column = sort.column;
    if (!columns || column >= count) return 0;
    DataViewTab& t = m_pTabs[tab];
    t.bAscending = sort.ascending ? 1 : 0;
    t.dwSortField = columns[column].dwField;
    // A build in flight sorts by the old order: it is dropped, and a reloading tab is built
    // again in the new one, which its rows take when it is installed.
    t.nBuild.fetch_add(1);
    if (t.nState.load() == TAB_RELOADING) {
      // The main window hears of the new sort field even though the rows are reordered only when
      // the loader's build lands.
      if (m_pHost) m_pHost->SendToMainWindow(wm::Sorted{t.dwSortField});
      return 0;
    }
    // The selected records stay selected where the sort puts them.
    std::vector<LONG> selected;
    if (m_pHost) {
      // Records are taken before the reorder, because rows change meaning once SortRows has run.
      for (DWORD row : m_pHost->GetSelectedRows(tab)) selected.push_back(RecordOfRow(tab, row));
    }
    SortRows(tab, database.Get());
    if (m_pHost) {
      if (!selected.empty()) m_pHost->SelectRows(tab, RowsOfRecords(tab, selected));
      m_pHost->InvalidateList(tab);
      m_pHost->SendToMainWindow(wm::Sorted{t.dwSortField});
    }
  } catch (...) {
    TraceException(u"CDataView::OnSortItems");
  }
  return 0;
}

BOOL CDataView::IsSelectedItemWithContactName(DWORD dataType, RECORD_FIELD numberField) {
  if (m_nCurrentTab < 0) return FALSE;
  std::vector<DWORD> rows;
  // Exactly one selected row is needed; a reloading list reports none.
  if (GetSelectedRows(DWORD(m_nCurrentTab), &rows) != 1) return FALSE;
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  try {
    const LONG record = RecordOfRow(DWORD(m_nCurrentTab), rows[0]);
    auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(dataType));
    auto contacts = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(DOC_SOURCE_CONTACT));
    if (record < 0 || !database || !contacts || FAILED(database->MoveTo(DB_MOVE_BEGIN, record))) return FALSE;
    WCHAR* number = nullptr;
    DWORD length = 0;
    const HRESULT hr = database->GetFieldString(numberField, &number, &length);
    std::unique_ptr<WCHAR[]> ownedNumber(number);
    if (FAILED(hr) || !length) return FALSE;
    // The buffer holds at least 260 characters, the capacity passed to NormalizePhoneNumber, and
    // that call's result sets the text's final length.
    std::u16string text(std::max<size_t>(260, length + 4), u'\0');
    std::copy(number, number + length, text.begin());
    text.resize(NormalizePhoneNumber(length, text.data(), 260, TRUE));
    WCHAR* family = nullptr;
    WCHAR* given = nullptr;
    DWORD familyCapacity = 0, givenCapacity = 0;
    const BOOL found = m_pDoc->LookupContactName(text.c_str(), DWORD(text.size()), contacts.Get(), &family,
                                                 &familyCapacity, &given, &givenCapacity);
    // Only whether a contact was found is returned; the name buffers are released when the scope
    // ends.
    std::unique_ptr<WCHAR[]> ownedFamily(family), ownedGiven(given);
    return found;
  } catch (...) {
    TraceException(u"CDataView::IsSelectedItemWithContactName");
    return FALSE;
  }
}

DWORD CDataView::GetSelectedRows(DWORD tab, std::vector<DWORD>* rows) {
  if (rows) rows->clear();
  if (tab >= m_cTabs || m_pTabs[tab].nKind != TAB_LIST || !m_pHost) return 0;
  // While a loader rebuilds the list, a row may name a different record, so no selection is
  // reported.
  if (m_pTabs[tab].nState.load() == TAB_RELOADING) return 0;
  std::vector<DWORD> selected = m_pHost->GetSelectedRows(tab);
  const DWORD count = DWORD(selected.size());
  if (rows) *rows = std::move(selected);
  return count;
}

LRESULT CDataView::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case wm::SelectTab::kId: {
      const wm::SelectTab select = wm::SelectTab::Unpack(wParam, lParam);
      return SelectTab(select.tab, select.folder);
    }
    case wm::GetTab::kId:
      // The current tab is written through the message's pointer, -1 when no tab is current.
      if (int* tab = wm::GetTab::Unpack(wParam, lParam).tab) *tab = int(m_nCurrentTab);
      return 1;
    case wm::IsListTab::kId:
      return IsListTab(wm::IsListTab::Unpack(wParam, lParam).value) ? 1 : 0;
    case wm::SortByField::kId:
      return SortByField(wm::SortByField::Unpack(wParam, lParam).value);
    case wm::GetSortColumn::kId:
      // Answers the current tab's column whatever list tab is asked about.
      if (!IsListTab(wm::GetSortColumn::Unpack(wParam, lParam).value) || !m_pHost || m_nCurrentTab < 0) return -1;
      return m_pHost->GetSortColumn(DWORD(m_nCurrentTab));
    case wm::GetTotal::kId:
      return CountOf(wm::GetTotal::Unpack(wParam, lParam).value, &DataViewTab::cTotal);
    case wm::GetRows::kId:
      return CountOf(wm::GetRows::Unpack(wParam, lParam).value, &DataViewTab::cRows);
    case wm::Find::kId: {
      const WCHAR* text = wm::Find::Unpack(wParam, lParam).text;
      // An empty or null text clears the find text; every tab is reloaded only when the document
      // accepts the change.
      if (SUCCEEDED(m_pDoc->SetFindText(text && text[0] ? text : nullptr))) ReloadAll();
      return 0;
    }
    case wm::Reload::kId:
      ReloadAll();
      return 0;
    case wm::SortItems::kId:
      return OnSortItems(wm::SortItems::Unpack(wParam, lParam));
    case wm::Timer::kId:
      OnTimer(wm::Timer::Unpack(wParam, lParam).id);
      return 0;
    default:
      return 0;
  }
}

bool CDataView::IsListTab(DWORD tab) const { return tab < m_cTabs && m_pTabs[tab].nKind == TAB_LIST; }

// The count to read is chosen by member pointer, cTotal or cRows. The unloaded check runs before
// the lock is taken.
LRESULT CDataView::CountOf(DWORD tab, DWORD DataViewTab::*count) {
  if (tab >= m_cTabs || m_pTabs[tab].nState.load() == TAB_UNLOADED) return 0;
  platform::AutoLock views(m_pDoc->ViewsLock());
  return LRESULT(m_pTabs[tab].*count);
}

// The loader itself picks which tabs to build, through NeedsBuild and its friend access to the tab
// table.
void CDataView::StartLoader() { m_loader.Start(); }

void CDataView::StopLoaders() { m_loader.Stop(); }
