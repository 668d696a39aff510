/*
 * Builds the navigation trees of the SMS, call-log and contact panes from constant row tables, and
 * keeps each item's text as a count taken from the data views. A CViewBar holds one set of traits:
 * its rows, an item-to-sub-view map and the favourites numbers. It writes the tree only through
 * its ITreeSink, and it reaches the views, the main window and the favourites store through its
 * IViewBarHost. Every built item has an owned info record in m_infos, found by handle or by row
 * value. Rebuild clears, builds, expands and recounts, in that order.
 */
#include "main_program/frame/view_bar.h"

#include <algorithm>

#include "common/interfaces/storage_lock.h"
#include "main_program/frame/frame_tables.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/format.h"

using platform::Format;

namespace {

// The level-0 row is flagged EXPAND and has no callback, so BuildTree makes no item for it and the
// level-1 rows become top-level items. The level-2 query row adds the favourite folders under the
// latest level-1 item built before it, the favourites row.
constexpr TreeItemDescriptor kSmsRows[] = {
    {0, 0, TREE_ROW_EXPAND, nullptr, nullptr, 0, u"短信"},
    {1, 1, 0, nullptr, nullptr, 0, u"所有短信"},
    {2, 1, 0, nullptr, nullptr, 1, u"发件箱"},
    {3, 1, 0, nullptr, nullptr, 2, u"收件箱"},
    {4, 1, 0, nullptr, nullptr, 3, u"会话方式"},
    {5, 1, 0, nullptr, nullptr, 5, u"收藏夹"},
    {6, 2, TREE_ROW_QUERY, nullptr, &CViewBar::AddFavoriteFolders, 6, nullptr},
    {7, 1, 0, nullptr, nullptr, 4, u"垃圾箱"},
};
// Each entry maps a tree value to a sub-view. Item 2 shows sub-view 2 and item 3 shows sub-view 1,
// so for those two rows the tree order and the views' numbering differ.
constexpr SubViewMapEntry kSmsMap[] = {{1, 0}, {2, 2}, {3, 1}, {4, 3}, {5, 4}, {6, 5}, {7, 6}};

constexpr TreeItemDescriptor kCallLogRows[] = {
    {0, 0, TREE_ROW_EXPAND, nullptr, nullptr, 0, u"电话呼叫记录"},
    {1, 1, 0, nullptr, nullptr, 0, u"所有电话"},
    {2, 1, 0, nullptr, nullptr, 1, u"拨出电话"},
    {3, 1, 0, nullptr, nullptr, 2, u"已接电话"},
    {4, 1, 0, nullptr, nullptr, 3, u"未接电话"},
    {5, 1, 0, nullptr, nullptr, 4, u"会话方式"},
    {6, 1, 0, nullptr, nullptr, 6, u"收藏夹"},
    {7, 2, TREE_ROW_QUERY, nullptr, &CViewBar::AddFavoriteFolders, 7, nullptr},
    {8, 1, 0, nullptr, nullptr, 5, u"垃圾箱"},
};
constexpr SubViewMapEntry kCallLogMap[] = {{1, 0}, {2, 2}, {3, 1}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}};

constexpr TreeItemDescriptor kContactRows[] = {
    {0, 0, TREE_ROW_EXPAND, nullptr, nullptr, 4, u"通讯录"}, {1, 1, 0, nullptr, nullptr, 0, u"电话列表"},
    {2, 1, 0, nullptr, nullptr, 3, u"按邮件"},                {3, 1, 0, nullptr, nullptr, 1, u"按单位"},
    {4, 1, 0, nullptr, nullptr, 2, u"按位置"},                {5, 1, 0, nullptr, nullptr, 5, u"垃圾箱"},
};
constexpr SubViewMapEntry kContactMap[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}};

// The numbers match the rows above: favourites is value 5, the folder query row is value 6 with
// image 6, and the bin is value 7.
const ViewBarTraits kSmsTraits = {u"sms", PANE_TYPE_SMS, kSmsRows, kSmsMap, 4, 5, 5, 6, 7, 6};
const ViewBarTraits kCallLogTraits = {u"call_log", PANE_TYPE_CALL_LOG, kCallLogRows, kCallLogMap, 5, 6, 6, 7, 8, 7};
// The contact traits use -1 for every favourites, folder and bin number, and no contact row value
// or sub-view equals it.
const ViewBarTraits kContactTraits = {u"", PANE_TYPE_CONTACT, kContactRows, kContactMap, -1, -1, -1, -1, -1, 0};

}  // namespace

const ViewBarTraits& SmsBarTraits() { return kSmsTraits; }
const ViewBarTraits& CallLogBarTraits() { return kCallLogTraits; }
const ViewBarTraits& ContactBarTraits() { return kContactTraits; }

std::unique_ptr<CViewBar> CreateViewBar(DWORD type, ITreeSink& sink, IViewBarHost& host) {
  switch (type) {
    case PANE_TYPE_SMS:
      return std::make_unique<CSMSBar>(sink, host);
    case PANE_TYPE_CALL_LOG:
      return std::make_unique<CCallLogBar>(sink, host);
    case PANE_TYPE_CONTACT:
      return std::make_unique<CContactBar>(sink, host);
    default:
      return nullptr;
  }
}

// --- CBaseBar ---

_tagITEM_INFO* CBaseBar::InfoOf(HTREEITEM item) const {
  // Linear search; a null handle, as from a click on no item, finds nothing.
  if (!item) return nullptr;
  for (const auto& info : m_infos)
    if (info->hItem == item) return info.get();
  return nullptr;
}

_tagITEM_INFO* CBaseBar::AppendItem(HTREEITEM parent, LONG value, const std::u16string& text, int image,
                                    std::optional<std::u16string> folder) {
  // The info is made before the item so the sink can store its pointer. It joins m_infos only when
  // the sink returns a handle; otherwise it is freed on return.
  auto info = std::make_unique<_tagITEM_INFO>();
  info->lValue = value;
  info->folderName = std::move(folder);
  info->hItem = m_sink.InsertItem(parent, text, image, info.get());
  if (!info->hItem) return nullptr;
  m_infos.push_back(std::move(info));
  return m_infos.back().get();
}

HRESULT CBaseBar::BuildTree(const TreeItemDescriptor* rows, DWORD count) {
  // The latest item built at each level: the parent of the next level's rows.
  std::vector<HTREEITEM> items(size_t(count) + 1, 0);
  LONG previous = 0;
  for (DWORD i = 0; i < count; ++i) {
    const TreeItemDescriptor& row = rows[i];
    // A row may go at most one level deeper than the row before it, so levels 0,1,2,1 pass and 0,2
    // fails. Flagged rows also set the previous level.
    if (row.lLevel < 0 || row.lLevel > previous + 1 || DWORD(row.lLevel) > count) return E_FAIL;
    previous = row.lLevel;
    // The parent is the latest item built one level up. Flagged rows build none, so a level-1 row
    // after a level-0 EXPAND row gets items[0], which is 0, the top level.
    const HTREEITEM parent = row.lLevel > 0 ? items[size_t(row.lLevel) - 1] : 0;
    // No item carries a document node, so a query never has a node to run under.
    if (row.pszQuery) return E_FAIL;
    // Flagged rows only run their callback, with no node and under the computed parent. A failing
    // callback ends the build and keeps the items built so far.
    if (row.dwFlags & (TREE_ROW_QUERY | TREE_ROW_EXPAND)) {
      if (row.pfnAddItems) {
        const HRESULT hr = row.pfnAddItems(this, nullptr, parent);
        if (FAILED(hr)) return hr;
      }
      continue;
    }
    _tagITEM_INFO* info = AppendItem(parent, row.lValue, row.pszText ? row.pszText : u"", row.nImage, std::nullopt);
    if (!info) return E_FAIL;
    items[size_t(row.lLevel)] = info->hItem;
  }
  return S_OK;
}

void CBaseBar::DeleteAllItems() {
  // While the flag is set, OnSelChanged drops the selection changes that clearing the pane may
  // emit. The pane is cleared before the infos are freed, because its items hold pointers to them.
  m_bRebuilding = 1;
  m_sink.DeleteAllItems();
  m_infos.clear();
  m_bRebuilding = 0;
}

int CBaseBar::AddContextMenuItems(std::vector<TreeMenuItem>*, HTREEITEM) { return 0; }
int CBaseBar::OnContextMenuCommand(UINT) { return 0; }
void CBaseBar::OnItemRenamed(HTREEITEM) {}
void CBaseBar::OnSelectionChanged() { m_sink.SelectItem(m_sink.SelectedItem()); }

void CBaseBar::OnSelChanged() {
  if (!m_bRebuilding) OnSelectionChanged();
}

bool CBaseBar::OnEndLabelEdit(HTREEITEM item, const std::u16string* text) {
  const _tagITEM_INFO* info = InfoOf(item);
  // An edit is accepted only when there is a text and the item has a known info with a node. The
  // new text itself is not used here.
  if (!text || !info || !info->pNode) return false;
  OnItemRenamed(item);
  return true;
}

// --- CViewBar ---

const SubViewMapEntry* CViewBar::MapRowOfItem(LONG item) const {
  for (const SubViewMapEntry& row : m_traits.subViews)
    if (row.lItem == item) return &row;
  return nullptr;
}

const SubViewMapEntry* CViewBar::MapRowOfSubView(LONG subView) const {
  for (const SubViewMapEntry& row : m_traits.subViews)
    if (row.lSubView == subView) return &row;
  return nullptr;
}

const TreeItemDescriptor* CViewBar::DescriptorOf(LONG item) const {
  for (const TreeItemDescriptor& row : m_traits.descriptors)
    if (row.lValue == item) return &row;
  return nullptr;
}

_tagITEM_INFO* CViewBar::FirstInfoOf(LONG item) const {
  for (const auto& info : m_infos)
    if (info->lValue == item) return info.get();
  return nullptr;
}

LRESULT CViewBar::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == wm::Refresh::kId) {
    const wm::Refresh refresh = wm::Refresh::Unpack(wParam, lParam);
    // A refresh that counts one sub-view rewrites only that item's text; any other refresh
    // rebuilds the whole tree.
    if (refresh.CountsOne())
      UpdateItemCount(refresh.subView);
    else
      Rebuild();
    return 0;
  }
  if (msg == wm::SelectTab::kId) return OnSelectSubView(LONG(wm::SelectTab::Unpack(wParam, lParam).tab));
  return 0;
}

void CViewBar::Rebuild() {
  m_sink.SetRedraw(false);
  DeleteAllItems();
  BuildTree(m_traits.descriptors.data(), DWORD(m_traits.descriptors.size()));
  // The first info is the first item built: with the tables above, the first level-1 row.
  if (!m_infos.empty()) m_sink.Expand(m_infos.front()->hItem);
  if (HasFolders()) ExpandFavorites();
  RefreshAllCounts();
  m_sink.SetRedraw(true);
}

void CViewBar::ExpandFavorites() {
  // The favourites item is expanded only when at least one folder item was built.
  if (!FirstInfoOf(m_traits.lFolderItem)) return;
  if (_tagITEM_INFO* favorites = FirstInfoOf(m_traits.lFavoritesItem)) m_sink.Expand(favorites->hItem);
}

HRESULT CViewBar::AddFavoriteFolders(CBaseBar* tree, void* node, HTREEITEM parent) {
  // The row callback gets the base bar, and a bar that is not a CViewBar ends the build with
  // E_FAIL.
  auto* bar = dynamic_cast<CViewBar*>(tree);
  return bar ? bar->AddFolders(node, parent) : E_FAIL;
}

HRESULT CViewBar::AddFolders(void* node, HTREEITEM parent) {
  if (!HasFolders()) return E_FAIL;
  // Folders that cannot be read (no account bound, as after a move of the database) are
  // left out; the rows after them (the recycle bin) are built all the same.
  IFavoritesSource* document = m_host.Document();
  if (!document) return S_OK;
  std::vector<std::u16string> names;
  {
    // The names are copied out under a read lock, which is released before any item is inserted. A
    // lock or read failure returns S_OK and leaves the folders out.
    CStorageLockGuard lock(document, StorageLockMode::kRead);
    if (FAILED(lock.Result()) || FAILED(document->GetFavoriteFolders(m_traits.pszKind, &names))) return S_OK;
  }
  for (const std::u16string& name : names) {
    // Each folder item carries the folder value, the folder image and its name as folderName,
    // which counting, selecting and deleting use to find the folder.
    _tagITEM_INFO* info = AppendItem(parent, m_traits.lFolderItem, name, m_traits.nFolderImage, name);
    if (!info) return E_FAIL;
    info->pNode = node;
  }
  return S_OK;
}

void CViewBar::RefreshAllCounts() {
  // UpdateItemCount may rename items but never adds or removes any.
  for (size_t i = 0; i < m_infos.size(); ++i) {
    // Folder items are skipped because the favourites item's sub-view already leads to
    // UpdateFavoriteCounts, which sets every folder's text in one pass.
    if (m_infos[i]->lValue == m_traits.lFolderItem) continue;
    if (const SubViewMapEntry* row = MapRowOfItem(m_infos[i]->lValue)) UpdateItemCount(row->lSubView);
  }
}

void CViewBar::UpdateItemCount(LONG subView) {
  // Counts come from the view, so without a view of this type the texts stay as they are.
  if (!m_host.HasView(m_traits.dwType)) return;
  const SubViewMapEntry* row = MapRowOfSubView(subView);
  _tagITEM_INFO* info = row ? FirstInfoOf(row->lItem) : nullptr;
  const TreeItemDescriptor* descriptor = row ? DescriptorOf(row->lItem) : nullptr;
  if (!info || !descriptor) return;
  // These two sub-views are counted from the store, not the view, and all favourites and folder
  // items are rewritten together.
  if (subView == m_traits.lFavoritesSubView || subView == m_traits.lFolderSubView) {
    UpdateFavoriteCounts();
    return;
  }
  const std::u16string base = info->folderName ? *info->folderName : std::u16string(descriptor->pszText ? descriptor->pszText : u"");
  const LONG total = m_host.SendToView(m_traits.dwType, wm::GetTotal{DWORD(subView)});
  IFavoritesSource* document = m_host.Document();
  std::u16string text;
  // With a filter on, the text carries the visible rows and the total: 3 of 12 gives Format of
  // IDS_COUNT_FILTERED with base, 3 and 12. Otherwise only the total is shown, as IDS_COUNT with
  // base and 12.
  if (document && document->IsFilterActive()) {
    const LONG rows = m_host.SendToView(m_traits.dwType, wm::GetRows{DWORD(subView)});
    text = Format(LoadMainString(IDS_COUNT_FILTERED), base, rows, total);
  } else {
    text = Format(LoadMainString(IDS_COUNT), base, total);
  }
  m_sink.SetItemText(info->hItem, text);
}

HRESULT CViewBar::UpdateFavoriteCounts() {
  if (!HasFolders()) return E_FAIL;
  IFavoritesSource* document = m_host.Document();
  if (!document) return E_FAIL;
  const bool filtering = document->IsFilterActive();
  std::vector<_tagFAVORITE_FOLDER_DATA_INFO> counts;
  // Each folder item with its folder's id, looked up (which may write the kind's element)
  // under the same lock as the counts.
  std::vector<std::pair<const _tagITEM_INFO*, LONG>> folders;
  {
    CStorageLockGuard lock(document, StorageLockMode::kRead);
    if (FAILED(lock.Result())) return lock.Result();
    const HRESULT hr = document->GetFavoriteFolderInfos(m_traits.pszKind, &counts);
    if (FAILED(hr)) return hr;
    for (const auto& info : m_infos) {
      if (info->lValue != m_traits.lFavoritesItem && info->lValue != m_traits.lFolderItem) continue;
      const WCHAR* name = info->folderName ? info->folderName->c_str() : nullptr;
      // The favourites item has no folderName, so it is looked up with a null name.
      folders.emplace_back(info.get(), document->FindFavoriteFolder(m_traits.pszKind, name));
    }
  }
  const TreeItemDescriptor* favorites = DescriptorOf(m_traits.lFavoritesItem);
  for (const auto& [info, id] : folders) {
    const bool isFavorites = info->lValue == m_traits.lFavoritesItem;
    const std::u16string base =
        isFavorites ? std::u16string(favorites && favorites->pszText ? favorites->pszText : u"") : info->folderName.value_or(u"");
    std::u16string text;
    // A negative id, a folder the store did not find, shows a count of 0.
    if (id < 0) {
      text = Format(LoadMainString(IDS_COUNT), base, 0);
    } else {
      // A folder missing from the counts keeps zero counts; when one appears more than once, the
      // last row wins.
      _tagFAVORITE_FOLDER_DATA_INFO found{0, 0, DWORD(id)};
      for (const auto& row : counts)
        if (row.dwFolder == DWORD(id)) found = row;
      text = filtering ? Format(LoadMainString(IDS_COUNT_FILTERED), base, found.cVisible, found.cRecords)
                       : Format(LoadMainString(IDS_COUNT), base, found.cRecords);
    }
    m_sink.SetItemText(info->hItem, text);
  }
  return S_OK;
}

int CViewBar::OnSelectSubView(LONG subView) {
  const SubViewMapEntry* row = MapRowOfSubView(subView);
  _tagITEM_INFO* info = row ? FirstInfoOf(row->lItem) : nullptr;
  if (!info) return 0;
  m_sink.SelectItem(info->hItem);
  return wm::SelectTab::kDone;
}

void CViewBar::OnSelectionChanged() {
  const HTREEITEM item = m_sink.SelectedItem();
  const _tagITEM_INFO* info = InfoOf(item);
  const SubViewMapEntry* row = info ? MapRowOfItem(info->lValue) : nullptr;
  if (!row) return;
  // Without folders, the sub-view is sent with folder 0, and only when it is not negative.
  if (!HasFolders()) {
    if (row->lSubView >= 0)
      m_host.SendToMainWindow(wm::SelectTab{DWORD(row->lSubView), 0});
  } else {
    LONG folder = 0;
    // Favourites and folder rows need the store's folder id, found under a read lock. With no
    // document, a failed lock or a negative id, nothing is sent.
    if (row->lSubView == m_traits.lFavoritesSubView || row->lSubView == m_traits.lFolderSubView) {
      IFavoritesSource* document = m_host.Document();
      if (!document) return;
      LONG id = -1;
      {
        // The look-up may write the kind's element.
        CStorageLockGuard lock(document, StorageLockMode::kRead);
        if (FAILED(lock.Result())) return;
        id = document->FindFavoriteFolder(m_traits.pszKind, info->folderName ? info->folderName->c_str() : nullptr);
      }
      if (id < 0) return;
      folder = id;
    }
    m_host.SendToMainWindow(wm::SelectTab{DWORD(row->lSubView), folder});
  }
  m_sink.SelectItem(item);
}

int CViewBar::AddContextMenuItems(std::vector<TreeMenuItem>* menu, HTREEITEM hit) {
  const _tagITEM_INFO* info = InfoOf(hit);
  // Returns 1 in every case; only folder bars add entries, and only for a known item.
  if (!HasFolders() || !info || !menu) return 1;
  // Entries are inserted at the front, at positions clamped to the menu size. The bar's entries
  // and the empty entry after them therefore come before any entries already in the menu.
  auto insert = [menu](size_t at, TreeMenuItem item) {
    menu->insert(menu->begin() + std::ptrdiff_t(std::min(at, menu->size())), std::move(item));
  };
  // A folder item offers delete and manage, the favourites item manage, and the recycle bin
  // restore-all. Any other item adds nothing.
  if (info->lValue == m_traits.lFolderItem) {
    insert(0, {ID_DELETE_FAVORITE_FOLDER, LoadMainString(IDS_DELETE_FAVORITE_FOLDER)});
    insert(1, {IDM_MANAGE_FAVORITES, LoadMainString(IDS_MANAGE_FAVORITES)});
    insert(2, {});
  } else if (info->lValue == m_traits.lFavoritesItem) {
    insert(0, {IDM_MANAGE_FAVORITES, LoadMainString(IDS_MANAGE_FAVORITES)});
    insert(1, {});
  } else if (info->lValue == m_traits.lRecycleBinItem) {
    insert(0, {IDM_RESTORE_ALL_DELETED, LoadMainString(IDS_RESTORE_ALL_DELETED)});
    insert(1, {});
  }
  return 1;
}

int CViewBar::OnContextMenuCommand(UINT id) {
  if (!HasFolders()) return 1;
  // Deletion is done here, while restore and manage are posted to the host. Any other id is
  // ignored, and 1 is returned whatever the id.
  if (id == ID_DELETE_FAVORITE_FOLDER)
    DeleteSelectedFavoriteFolder();
  else if (id == IDM_RESTORE_ALL_DELETED || id == IDM_MANAGE_FAVORITES)
    m_host.PostCommand(id);
  return 1;
}

HRESULT CViewBar::DeleteSelectedFavoriteFolder() {
  // The selected item is the one the menu was opened on, because CNavTree::AddMenuItems makes the
  // clicked item current.
  const HTREEITEM item = m_sink.SelectedItem();
  const _tagITEM_INFO* info = InfoOf(item);
  // S_FALSE, with nothing deleted, when the selection is not a named folder item.
  if (!info || info->lValue != m_traits.lFolderItem || !info->folderName) return S_FALSE;
  IFavoritesSource* document = m_host.Document();
  if (!document) return E_FAIL;
  CStorageLockGuard lock(document, StorageLockMode::kRead);
  const HRESULT hr = document->DeleteFavoriteFolder(m_traits.pszKind, info->folderName->c_str());
  if (FAILED(hr)) return hr;
  // The pane item goes before its info is erased, so the pane never holds a pointer to a freed
  // info.
  m_sink.DeleteItem(item);
  std::erase_if(m_infos, [item](const auto& each) { return each->hItem == item; });
  if (_tagITEM_INFO* favorites = FirstInfoOf(m_traits.lFavoritesItem)) m_sink.SelectItem(favorites->hItem);
  return S_OK;
}
