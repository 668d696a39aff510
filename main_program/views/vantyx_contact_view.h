// CVantyxContactView: the data view of the account's contacts. Tabs 0-3 show the contacts
// not marked deleted in four column orders, tab 4 (the recycle bin) the marked ones. The
// name column CONTACT_COLUMN_NAME is computed from the family and the given name, as every list
// shows a contact's name; the lists start in name order, A to Z. The find box matches the
// fields chosen by the find mask (WM_CONTACT_FIND_FIELDS).
#pragma once

#include "common/vocabulary/record_fields.h"
#include "main_program/views/contact_import.h"
#include "main_program/views/record_view.h"

enum : DWORD { CONTACT_FIND_ALL = 127 };

enum : UINT {
  IDM_CONTACT_NEW = 32848,
  IDM_CONTACT_DELETE = 32849,
  IDM_CONTACT_EDIT = 32928,
  IDM_CONTACT_SHOW = 32945,
  IDR_POPUP_CONTACT = 485,
  IDR_POPUP_CONTACT_BIN = 647,
  IDS_CONTACT_DELETE = 572,
  IDS_CONTACT_DELETE_PERMANENT = 684,
  IDS_CONTACT_PASTE = 662,
};

// The copy-and-paste columns.
extern const DWORD kContactCopyFields[7];

class CVantyxContactView final : public CRecordView {
 public:
  static const RecordViewTraits kTraits;

  explicit CVantyxContactView(IDataViewDocument* doc);
  ~CVantyxContactView() override { StopLoaders(); }

  HRESULT CreateTabs() override;
  // Sorts the tab's rows again by its sort field. Under the views' lock.
  HRESULT SortRows(DWORD tab, IDataBase* database) override;
  // The tab's filter (the bin rule, then the find text over the fields of the find mask)
  // and its order (names as they are shown).
  std::unique_ptr<CDataViewBuild> NewBuild(DWORD tab, const DWORD* rows, DWORD count) override;
  HRESULT GroupViewInit(DWORD) override { return E_FAIL; }
  DWORD GetColumns(DWORD tab, const DataViewColumn** columns, RECORD_FIELD* defaultSortField) override;
  BOOL IsFavoritesTab(DWORD) override { return FALSE; }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void GetCell(DWORD tab, DWORD row, DWORD column, DataViewCell* cell) override;
  bool CanCopy() override;
  bool CopyText(std::u16string* text) override;
  bool IsCommandEnabled(UINT id) override;
  bool HandlesCommand(UINT id) const override;
  bool OnCommand(UINT id) override;
  UINT ContextMenuOf(DWORD tab) const override;

  DWORD FindFields() const { return m_dwFindFields.load(); }
  bool CanPaste();
  // Asks first (no lock held), then writes the clipboard's text into the empty cell.
  HRESULT OnPaste();
  HRESULT OnNew();
  HRESULT ShowContact();
  HRESULT ImportContacts();

 protected:
  bool TabKeeps(DWORD, IDataBaseReadOnly*, bool, LONG, bool) override { return true; }
  int KindImage(IDataBaseReadOnly*) override { return 0; }
  HRESULT GroupRow(IDataBaseReadOnly*, const std::u16string&, DataViewGridRow*) override { return S_FALSE; }

 private:
  class CBuild;  // the filter and the sort keys of one build (vantyx_contact_view.cpp)
  // The field of the current cell when it is a copy-and-paste column, else 0.
  RECORD_FIELD CurrentCellField();
  // Whether the current cell's record has a non-empty value of its field; -1 when the
  // cell names no record.
  int CurrentCellHasValue();

  std::atomic<DWORD> m_dwFindFields{CONTACT_FIND_ALL};
};
