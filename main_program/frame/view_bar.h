// The navigation trees, without widgets. CBaseBar builds a tree from a table of item
// descriptors into a sink (the tree control); CViewBar adds the sub-view map, the record
// counts and the favourites folders; CSMSBar, CCallLogBar and CContactBar give the tables.
//
// Every item has one _tagITEM_INFO, owned here, in insertion order; a rebuild throws them
// all away and builds the whole tree again, so the selection is lost.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "main_program/doc/vantyx_doc.h"
#include "main_program/views/view_messages.h"

using HTREEITEM = uintptr_t;  // 0 is no item

struct _tagITEM_INFO {
  LONG lValue = 0;
  // No item of ours is built from a document node, so this stays null and no label edit
  // is ever kept.
  void* pNode = nullptr;
  void* pReserved = nullptr;
  HTREEITEM hItem = 0;
  std::optional<std::u16string> folderName;
};

// The tree control.
class ITreeSink {
 public:
  virtual ~ITreeSink() = default;
  // Appends an item at the end of `parent` (0: the top); 0 when it cannot.
  virtual HTREEITEM InsertItem(HTREEITEM parent, const std::u16string& text, int image, _tagITEM_INFO* info) = 0;
  virtual void DeleteAllItems() = 0;
  virtual void DeleteItem(HTREEITEM item) = 0;
  virtual void SetItemText(HTREEITEM item, const std::u16string& text) = 0;
  virtual void Expand(HTREEITEM item) = 0;
  virtual void SelectItem(HTREEITEM item) = 0;
  virtual HTREEITEM SelectedItem() = 0;
  virtual void SetRedraw(bool on) = 0;
};

// The document's favourites, as the trees use them.
class IFavoritesSource {
 public:
  virtual ~IFavoritesSource() = default;
  virtual HRESULT LockStorage(StorageLockMode mode) = 0;
  virtual HRESULT UnlockStorage(StorageLockMode mode) = 0;
  virtual HRESULT GetFavoriteFolders(const WCHAR* kind, std::vector<std::u16string>* names) = 0;
  virtual LONG FindFavoriteFolder(const WCHAR* kind, const WCHAR* name) = 0;
  virtual HRESULT GetFavoriteFolderInfos(const WCHAR* kind, std::vector<_tagFAVORITE_FOLDER_DATA_INFO>* infos) = 0;
  virtual HRESULT DeleteFavoriteFolder(const WCHAR* kind, const WCHAR* name) = 0;
  virtual BOOL IsFilterActive() = 0;
};

// The frame around a tree: the document, the data views and the main window.
class IViewBarHost {
 public:
  virtual ~IViewBarHost() = default;
  virtual IFavoritesSource* Document() = 0;  // null when there is none
  virtual bool HasView(DWORD type) = 0;
  // The counts of a sub-view (a tab) from the data view of a pane type; 0 without one.
  virtual LONG SendToView(DWORD type, const wm::GetTotal& message) = 0;
  virtual LONG SendToView(DWORD type, const wm::GetRows& message) = 0;
  // The user selected a sub-view (and favourites folder) in the tree.
  virtual void SendToMainWindow(const wm::SelectTab& message) = 0;
  virtual void PostCommand(UINT id) = 0;
};

class CBaseBar;

enum : DWORD {
  TREE_ROW_QUERY = 1,          // the row's items come from a query (or a callback)
  TREE_ROW_EXPAND = 2,         // expand the parent after the query filled it
  TREE_ROW_NO_PARENT_NODE = 4,
};

struct TreeItemDescriptor {
  LONG lValue;
  LONG lLevel;  // 0 for the root, else one more than the item it hangs under
  DWORD dwFlags;
  const WCHAR* pszQuery;
  HRESULT (*pfnAddItems)(CBaseBar* tree, void* node, HTREEITEM parent);
  int nImage;
  const WCHAR* pszText;  // null for none
};

struct SubViewMapEntry {
  LONG lItem;
  LONG lSubView;
};

// One entry a tree adds to its pane menu: a command, or a separator (id 0, no text).
struct TreeMenuItem {
  UINT id = 0;
  std::u16string text;
};

class CBaseBar {
 public:
  explicit CBaseBar(ITreeSink& sink) : m_sink(sink) {}
  virtual ~CBaseBar() = default;
  CBaseBar(const CBaseBar&) = delete;
  CBaseBar& operator=(const CBaseBar&) = delete;

  // Appends the table's items; stops at the first fault with its code (a level that jumps
  // by more than one, or a query: E_FAIL), keeping the items built so far.
  HRESULT BuildTree(const TreeItemDescriptor* rows, DWORD count);

  // The pane menu is about to show for `hit` (already selected; 0 when the point hit no
  // item): the tree inserts its entries. Answers whether it handled the request.
  virtual int AddContextMenuItems(std::vector<TreeMenuItem>* menu, HTREEITEM hit);
  virtual int OnContextMenuCommand(UINT id);
  virtual void OnItemRenamed(HTREEITEM item);
  virtual void OnSelectionChanged();

  // The control's selection changed (ignored while the items are being thrown away).
  void OnSelChanged();
  // A label edit ended with `text` (null when cancelled): true keeps the new label.
  bool OnEndLabelEdit(HTREEITEM item, const std::u16string* text);

  _tagITEM_INFO* InfoOf(HTREEITEM item) const;
  const std::vector<std::unique_ptr<_tagITEM_INFO>>& ItemInfos() const { return m_infos; }

 protected:
  // Throws every item and its info away.
  void DeleteAllItems();
  _tagITEM_INFO* AppendItem(HTREEITEM parent, LONG value, const std::u16string& text, int image,
                            std::optional<std::u16string> folder);

  ITreeSink& m_sink;
  std::vector<std::unique_ptr<_tagITEM_INFO>> m_infos;
  LONG m_bRebuilding = 0;
};

// What makes one tree of the family.
struct ViewBarTraits {
  const WCHAR* pszKind;  // favourites kind, empty for none
  DWORD dwType;          // pane type
  std::span<const TreeItemDescriptor> descriptors;
  std::span<const SubViewMapEntry> subViews;
  LONG lFavoritesSubView;  // -1 for none
  LONG lFolderSubView;
  LONG lFavoritesItem;
  LONG lFolderItem;
  LONG lRecycleBinItem;
  int nFolderImage;
};

class CViewBar : public CBaseBar {
 public:
  CViewBar(ITreeSink& sink, IViewBarHost& host, const ViewBarTraits& traits)
      : CBaseBar(sink), m_host(host), m_traits(traits) {}

  DWORD PaneType() const { return m_traits.dwType; }
  const ViewBarTraits& Traits() const { return m_traits; }

  // wm::Refresh and wm::SelectTab.
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void Rebuild();
  void UpdateItemCount(LONG subView);
  HRESULT UpdateFavoriteCounts();
  // Selects the first item of the sub-view; wm::SelectTab::kDone when there is one, else 0.
  int OnSelectSubView(LONG subView);
  HRESULT DeleteSelectedFavoriteFolder();

  int AddContextMenuItems(std::vector<TreeMenuItem>* menu, HTREEITEM hit) override;
  int OnContextMenuCommand(UINT id) override;
  void OnSelectionChanged() override;

  // The favourites-folder row's callback.
  static HRESULT AddFavoriteFolders(CBaseBar* tree, void* node, HTREEITEM parent);

 private:
  bool HasFolders() const { return m_traits.pszKind[0] != 0; }
  const SubViewMapEntry* MapRowOfItem(LONG item) const;
  const SubViewMapEntry* MapRowOfSubView(LONG subView) const;
  const TreeItemDescriptor* DescriptorOf(LONG item) const;
  _tagITEM_INFO* FirstInfoOf(LONG item) const;
  HRESULT AddFolders(void* node, HTREEITEM parent);
  void ExpandFavorites();
  void RefreshAllCounts();

  IViewBarHost& m_host;
  const ViewBarTraits& m_traits;
};

// The three trees' tables.
const ViewBarTraits& SmsBarTraits();
const ViewBarTraits& CallLogBarTraits();
const ViewBarTraits& ContactBarTraits();

class CSMSBar final : public CViewBar {
 public:
  CSMSBar(ITreeSink& sink, IViewBarHost& host) : CViewBar(sink, host, SmsBarTraits()) {}
};

class CCallLogBar final : public CViewBar {
 public:
  CCallLogBar(ITreeSink& sink, IViewBarHost& host) : CViewBar(sink, host, CallLogBarTraits()) {}
};

class CContactBar final : public CViewBar {
 public:
  CContactBar(ITreeSink& sink, IViewBarHost& host) : CViewBar(sink, host, ContactBarTraits()) {}
};

// The tree of a pane type (null for an unknown type).
std::unique_ptr<CViewBar> CreateViewBar(DWORD type, ITreeSink& sink, IViewBarHost& host);
