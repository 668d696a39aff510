// CRecordView: the data view of a phone record database with a number, a time, a kind
// (SMS direction or call type), a favourites folder and a FLAGS field: the SMS view and
// the call-log view, told apart by their traits and a few overrides.
//
// Tabs: list tabs filtered by kind, one grid tab (conversations grouped by number), two
// favourites tabs showing the folder last chosen, and the recycle bin (marked records in
// any folder). A record filed in a folder shows only in the favourites tabs while that
// folder is chosen (the SMS inbox and outbox show it too), and in the bin once deleted.
//
// Lock rule: a build's slices (its filter and its keys) and the sort message run under the
// views' lock; a build's sort under none; cells, the grid and the copy take it themselves.
// The command handling lives in CRecordCommands (record_commands.h); the command
// members below forward to it.
#pragma once

#include <string>
#include <vector>

#include "main_program/views/data_view.h"
#include "main_program/views/record_commands.h"

// A role a kind has no field for.
inline constexpr RECORD_FIELD kNoField;

struct RecordViewTraits {
  DWORD dwDataType;
  DWORD dwViewType;
  DWORD cTabs;
  DWORD nGridTab;
  DWORD nFavoritesTab;  // the first of the two favourites tabs
  DWORD nBinTab;
  RECORD_FIELD dwNumberField;
  RECORD_FIELD dwKindField;  // SMS direction, call type
  RECORD_FIELD dwTextField;  // kNoField: none
  RECORD_FIELD dwTimeField;
  RECORD_FIELD dwFolderField;
  RECORD_FIELD dwFlagsField;
  RECORD_FIELD dwDurationField;  // kNoField: none
  RECORD_FIELD dwNameField;      // computed column: the contact name of the number
  const DataViewColumn* pColumns;
  DWORD cColumns;
  RECORD_FIELD dwDefaultSortField;
  bool bNumberRequired;  // a record without a number is shown nowhere
};

// Cells are cut to this many characters (the lists' buffer less its terminator).
constexpr DWORD DATA_VIEW_CELL_MAX = 259;

class CRecordView : public CDataView {
 public:
  CRecordView(IDataViewDocument* doc, const RecordViewTraits& traits);
  ~CRecordView() override;

  const RecordViewTraits& Traits() const { return m_traits; }

  HRESULT CreateTabs() override;
  // Sorts the tab's rows again by its sort field. Under the views' lock.
  HRESULT SortRows(DWORD tab, IDataBase* database) override;
  // The tab's filter and order: records without a number (where one is required), in
  // another place than the tab's (bin, folder, kind) or outside the document's filter are
  // left out; the rest sort by the tab's sort field.
  std::unique_ptr<CDataViewBuild> NewBuild(DWORD tab, const DWORD* rows, DWORD count) override;
  HRESULT GroupViewInit(DWORD tab) override;
  DWORD GetColumns(DWORD tab, const DataViewColumn** columns, RECORD_FIELD* defaultSortField) override;
  // True when the current tab is a favourites tab, whatever tab is asked about.
  BOOL IsFavoritesTab(DWORD tab) override;

  // A list cell; empty for a row past the shown rows or the row map.
  virtual void GetCell(DWORD tab, DWORD row, DWORD column, DataViewCell* cell);

  // The cell last right-clicked on a list, for copying; -1 and -1 when none was hit.
  void RememberCell(DWORD tab, LONG row, LONG column);
  // The text the copy command puts on the clipboard; false when there is none.
  virtual bool CopyText(std::u16string* text);
  // The copy command's enabling rule.
  virtual bool CanCopy();
  // The enabling rule of a command on the current tab. The contact rule reads the
  // storage: it belongs in the kit's update pass, never in a per-event path.
  virtual bool IsCommandEnabled(UINT id) { return m_commands.IsCommandEnabled(id); }
  // Whether the view has a handler for a command. Only these reach the view; the others
  // go on to the frame (the contacts' find-field combo shares its id with "取消收藏").
  virtual bool HandlesCommand(UINT id) const { return CRecordCommands::HandlesCommand(id); }
  // Runs a command of the view's menus; false when the view has no handler for it.
  virtual bool OnCommand(UINT id) { return m_commands.OnCommand(id); }
  // The CSV import of the view: its duplicate index, the wizard, then a synchronisation.
  void Import() { m_commands.Import(); }
  // The context menu of a tab.
  virtual UINT ContextMenuOf(DWORD) const { return 119; }

  // Helpers shared with tests and the record commands.
  // "yyyy-mm-dd hh:mm:ss" in the process time zone; false outside the calendar.
  static bool TimeText(INT64 milliseconds, std::u16string* text);
  // The contact name (family then given name) of a number, put in the "+86" form first;
  // `surname`, when given, receives how much of it may hold a surname (ContactSurnamePart).
  std::u16string ContactName(IDataBaseReadOnly* contacts, const std::u16string& number, size_t* surname = nullptr);
  // A text field of the current record; false when missing or empty.
  static bool ReadText(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* text);

 protected:
  // Whether a kept record (past the number, bin and folder rules) belongs to the tab.
  virtual bool TabKeeps(DWORD tab, IDataBaseReadOnly* database, bool hasFolder, LONG folder, bool marked) = 0;
  // The image of the kind column of the current record, -1 none.
  virtual int KindImage(IDataBaseReadOnly* database) = 0;
  // A grid row for the current record; S_FALSE for none, a failure ends the fill.
  virtual HRESULT GroupRow(IDataBaseReadOnly* database, const std::u16string& timeText, DataViewGridRow* row) = 0;
  // A text cell of a field that is no plain text (durations); false to fall through.
  virtual bool SpecialText(IDataBaseReadOnly*, RECORD_FIELD, std::u16string*) { return false; }
  // Told before the tabs are made (the SMS view hides its detail pane).
  virtual void OnCreatingTabs() {}
  const char16_t* m_pszClassName = u"CRecordView";
  // What the record commands need to know of the SMS and call-log views.
  struct CommandStrings {
    const WCHAR* pszFavoriteKind;
    UINT nFavoriteRoot;
    UINT nPermanentQuestion;
    UINT nImportTitle;
    UINT nExportTitle;
    DWORD dwFormatKind;
    UINT nDataName;
    CSVImportRecordCallback pfnImport;
  };
  virtual const CommandStrings* Commands() const { return nullptr; }

  RecordViewTraits m_traits;
  DWORD m_nCopyTab = 0;
  LONG m_nCopyRow = -1;
  LONG m_nCopyColumn = -1;

 private:
  friend class CRecordCommands;  // reads Commands()
  class CBuild;  // the filter and the sort keys of one build (record_view.cpp)
  // Whether a sort field is the time or the duration field.
  bool SortsByNumber(RECORD_FIELD field) const;
  // The number key of the current record.
  static INT64 NumberKey(IDataBaseReadOnly* database, RECORD_FIELD field, RECORD_FIELD timeField);
  CRecordCommands m_commands{*this};
};
