/*
 * Runs the contact list: five list tabs over the contact data source, where tabs 0 to 3 show
 * unmarked records and tab 4, the bin, shows marked ones. For each tab, a `CBuild` judges every
 * record against the bin rule and the current find text and mask, and collects a sort key for each
 * kept row. Its `Sort` then orders the rows by those keys. Cell reads, copy, paste, new, show and
 * import each take the views lock before the document's storage lock, reposition the database on
 * the row's record, and release the database before committing. Writes reload every tab
 * afterwards, report a refused commit, and restart the sync timer on success. The find mask
 * arrives by message and is snapshotted by each build when it starts.
 */
#include "main_program/views/vantyx_contact_view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/keys/hash_table_size.h"
#include "common/keys/key.h"
#include "common/settings/out_text.h"
#include "common/text/text_compare.h"
#include "common/trace/trace.h"
#include "main_program/doc/doc_contacts.h"
#include "main_program/doc/quick_sort.h"
#include "main_program/startup/main_strings.h"
#include "main_program/views/record_import.h"
#include "main_program/views/refused_commit.h"
#include "main_program/views/row_sort.h"
#include "main_program/views/view_commands.h"
#include "platform/base/format.h"

using platform::ComPtr;

// The only fields whose cells can be copied or pasted into; `CurrentCellField` checks columns
// against this list.
const DWORD kContactCopyFields[7] = {CONTACT_FIELD_NAME_FAMILY, CONTACT_FIELD_NAME_GIVEN, CONTACT_FIELD_COMPANY,
                                     CONTACT_FIELD_MOBILE, CONTACT_FIELD_WORK,  CONTACT_FIELD_HOME,
                                     CONTACT_FIELD_EMAIL};
namespace {

// `kBin` is the index of the last of the `kTabs` tabs.
constexpr DWORD kTabs = 5, kBin = 4, kNoTab = 99;

constexpr DataViewColumn kIcon{CONTACT_COLUMN_ICON, 0, nullptr, 20, 0, 0};
constexpr DataViewColumn kName{CONTACT_COLUMN_NAME, 1, u"联系人姓名", 100, 0, 0};
constexpr DataViewColumn kMobile{CONTACT_FIELD_MOBILE, 1, u"手机", 100, 0, 0};
constexpr DataViewColumn kWork{CONTACT_FIELD_WORK, 1, u"办公电话", 100, 0, 0};
constexpr DataViewColumn kHome{CONTACT_FIELD_HOME, 1, u"住宅电话", 100, 0, 0};
constexpr DataViewColumn kEmail{CONTACT_FIELD_EMAIL, 1, u"邮箱", 200, 0, 0};
constexpr DataViewColumn kCompany{CONTACT_FIELD_COMPANY, 1, u"单位", 100, 0, 0};
constexpr DataViewColumn kTitle{CONTACT_FIELD_TITLE, 1, u"职称", 40, 0, 0};
// The four layouts differ only in column order after icon and name. The place layout lacks the
// title column, so it has seven entries where the others have eight.
const DataViewColumn kPhoneColumns[] = {kIcon, kName, kMobile, kWork, kHome, kEmail, kCompany, kTitle};
const DataViewColumn kMailColumns[] = {kIcon, kName, kEmail, kCompany, kMobile, kWork, kHome, kTitle};
const DataViewColumn kCompanyColumns[] = {kIcon, kName, kTitle, kCompany, kMobile, kWork, kHome, kEmail};
const DataViewColumn kPlaceColumns[] = {kIcon, kName, kCompany, kMobile, kWork, kHome, kEmail};

// The find fields in the order they are tried, with their mask bits; the name is last.
struct FindField {
  DWORD bit;
  RECORD_FIELD field;
};
// Bit 1 of the mask is not listed: it stands for the name, which `Judge` tries after all of these
// fields.
constexpr FindField kFindFields[] = {{2, CONTACT_FIELD_MOBILE},  {4, CONTACT_FIELD_WORK},  {8, CONTACT_FIELD_HOME},
                                     {16, CONTACT_FIELD_COMPANY}, {64, CONTACT_FIELD_TITLE}, {32, CONTACT_FIELD_EMAIL}};

void TraceException(const char16_t* method) {
  TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"CVantyxContactView::%s exception\r\n", method);
}

bool ReadField(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* text) {
  return CRecordView::ReadText(database, field, text);
}

// The name of the current record, as shown, or the family name followed directly by the given
// name (what the find box matches); false when it has neither part.
bool RecordName(IDataBaseReadOnly* database, std::u16string* text, bool shown) {
  std::u16string family, given;
  const bool hasFamily = ReadField(database, CONTACT_FIELD_NAME_FAMILY, &family);
  const bool hasGiven = ReadField(database, CONTACT_FIELD_NAME_GIVEN, &given);
  if (!hasFamily && !hasGiven) return false;
  *text = shown ? ContactDisplayName(family, given) : family + given;
  return true;
}

// The current contact's sort key by one of its names (the name column, the family or the given
// name) and how many of its first characters may hold a surname.
void ReadNameKey(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* key, size_t* surname) {
  std::u16string family, given, title;
  ReadField(database, CONTACT_FIELD_NAME_FAMILY, &family);
  ReadField(database, CONTACT_FIELD_NAME_GIVEN, &given);
  const bool titled = ReadField(database, CONTACT_FIELD_TITLE, &title);
  if (field == CONTACT_FIELD_NAME_FAMILY) {
    *key = family;
    *surname = family.size();
  } else if (field == CONTACT_FIELD_NAME_GIVEN) {
    *key = given;
    *surname = family.empty() ? ContactSurnamePart(family, given, titled) : 0;
  } else {
    *key = ContactDisplayName(family, given);
    *surname = ContactSurnamePart(family, given, titled);
  }
}

// The sort keys of a build's rows, indexed by their place in its row map before the sort.
struct SortKeys {
  std::vector<std::u16string> keys;
  int sign;
  NameCollation names;           // set when the keys are names
  std::vector<size_t> surnames;  // of names: how much of each key may hold a surname
};

// `a` and `b` point at the row positions being sorted, which index `keys` and `surnames`.
// Multiplying by `sign` (+1 or −1) turns the ascending order into a descending one.
int CompareKeys(void* context, const void* a, const void* b) {
  const auto* c = static_cast<const SortKeys*>(context);
  const DWORD x = *static_cast<const DWORD*>(a), y = *static_cast<const DWORD*>(b);
  if (!c->names) return CompareTextNoCase(c->keys[x], c->keys[y]) * c->sign;
  return CompareNames(c->names, {c->keys[x], c->surnames[x]}, {c->keys[y], c->surnames[y]}) * c->sign;
}

}  // namespace

// One build of a contact tab: the bin rule and the find text of a fresh build, and the key of
// the tab's sort field for every row it keeps.
class CVantyxContactView::CBuild final : public CDataViewBuild {
 public:
  // The find mask is read once here, so a mask changed during the build does not mix two filters;
  // the message handler reloads afterwards. Collation is used only for a name sort that also has a
  // host; otherwise names compare as case-insensitive text and `surnames` stays empty.
  CBuild(CVantyxContactView& view, DWORD tab, const DataViewTab& from, const DWORD* rows, DWORD count)
      : CDataViewBuild(tab, from, rows, count),
        m_view(view),
        m_dwMask(view.m_dwFindFields.load()),
        m_keys{std::vector<std::u16string>(count), bAscending ? 1 : -1, {}, {}},
        m_bNames(dwSortField == CONTACT_COLUMN_NAME || dwSortField == CONTACT_FIELD_NAME_FAMILY ||
                 dwSortField == CONTACT_FIELD_NAME_GIVEN) {
    // Names sort by the order the host makes; without one, as texts.
    if (m_bNames && view.Host()) m_bCollate = true;
    if (m_bCollate) m_keys.surnames.resize(count);
  }

  // The collation is made here rather than in the constructor so that it belongs to the thread
  // that sorts.
  HRESULT Sort() override {
    // The order of names is made on the thread that sorts.
    if (m_bCollate) m_keys.names = m_view.Host()->MakeNameCollation();
    SortPositions(&m_keys, CompareKeys);
    return S_OK;
  }

 protected:
  // Whether find is active is rechecked at the start of every slice, so a build that spans slices
  // follows a find started or cleared meanwhile.
  void BeginSlice(IDataBase*) override { m_bFinding = m_view.m_pDoc->IsFindActive() != FALSE; }
  Verdict Judge(IDataBase* database, DWORD) override;
  void ReadKey(IDataBase* database, DWORD) override;

 private:
  CVantyxContactView& m_view;
  const DWORD m_dwMask;  // the find mask when the build began
  SortKeys m_keys;
  const bool m_bNames;
  bool m_bCollate = false;
  bool m_bFinding = false;
  std::u16string m_text;
};

// A record that is marked on a normal tab, or unmarked on the bin tab, is left out entirely.
// Otherwise, with no find active, `keep` starts true and the loop breaks at once. With find
// active, each masked field that has text is tried in order until one matches (`MatchFindText`
// returning 0). The name is tried last when bit 1 is set. Records that match nothing are counted
// but not kept.
CDataViewBuild::Verdict CVantyxContactView::CBuild::Judge(IDataBase* database, DWORD) {
  if ((database->IsRecordMarked() != FALSE) != (Tab() == kBin)) return LEFT_OUT;
  bool keep = !m_bFinding;
  for (const FindField& f : kFindFields) {
    if (keep) break;
    if ((m_dwMask & f.bit) && ReadField(database, f.field, &m_text))
      keep = m_view.m_pDoc->MatchFindText(m_text.c_str(), DWORD(m_text.size())) == 0;
  }
  if (!keep && (m_dwMask & 1) && RecordName(database, &m_text, false))
    keep = m_view.m_pDoc->MatchFindText(m_text.c_str(), DWORD(m_text.size())) == 0;
  return keep ? KEPT : COUNTED;
}

// The key is stored at `cRows`, the build's row count at the time the row is read, so the keys
// stay in the same order as the kept rows.
void CVantyxContactView::CBuild::ReadKey(IDataBase* database, DWORD) {
  const DWORD row = cRows;
  // Names sort as they are shown.
  if (m_bCollate) ReadNameKey(database, dwSortField, &m_keys.keys[row], &m_keys.surnames[row]);
  else if (dwSortField == CONTACT_COLUMN_NAME) RecordName(database, &m_keys.keys[row], true);
  else ReadField(database, dwSortField, &m_keys.keys[row]);
}

const RecordViewTraits CVantyxContactView::kTraits = {
    DOC_SOURCE_CONTACT, 3, kTabs, kNoTab, kNoTab, kBin, CONTACT_FIELD_MOBILE, CONTACT_COLUMN_ICON, kNoField, kNoField,
    kNoField, CONTACT_FIELD_FLAGS, kNoField, CONTACT_COLUMN_NAME, kPhoneColumns, 8, CONTACT_COLUMN_NAME, false,
};

CVantyxContactView::CVantyxContactView(IDataViewDocument* doc) : CRecordView(doc, kTraits) {
  m_pszClassName = u"CVantyxContactView";
}

// All five tabs are plain lists.
HRESULT CVantyxContactView::CreateTabs() {
  TabDefinition tabs[kTabs];
  for (TabDefinition& t : tabs) t = TabDefinition{TAB_LIST};
  return CreateTabsOf(tabs, kTabs);
}

// Tabs 3 and 4 share the seven-column place layout. An unknown tab returns null and 0, which makes
// callers' column bounds checks fail. The default sort field is the name column for every tab.
DWORD CVantyxContactView::GetColumns(DWORD tab, const DataViewColumn** columns, RECORD_FIELD* defaultSortField) {
  const DataViewColumn* table = nullptr;
  DWORD count = 0;
  switch (tab) {
    case 0: table = kPhoneColumns, count = 8; break;
    case 1: table = kMailColumns, count = 8; break;
    case 2: table = kCompanyColumns, count = 8; break;
    case 3:
    case 4: table = kPlaceColumns, count = 7; break;
    default: break;
  }
  if (columns) *columns = table;
  // The name the first view is captioned with, whole: family, then given name.
  if (defaultSortField) *defaultSortField = CONTACT_COLUMN_NAME;
  return count;
}

// Null both for a tab out of range and when allocation fails (`nothrow`).
std::unique_ptr<CDataViewBuild> CVantyxContactView::NewBuild(DWORD tab, const DWORD* rows, DWORD count) {
  if (tab >= m_cTabs) return nullptr;
  return std::unique_ptr<CDataViewBuild>(new (std::nothrow) CBuild(*this, tab, Tab(tab), rows, count));
}

// Rows whose record is negative, a database that cannot be positioned, and exceptions all leave
// `cell` as it was. The icon column sets only the image index 0, with no text. Text longer than
// `DATA_VIEW_CELL_MAX` is cut to that length.
void CVantyxContactView::GetCell(DWORD tab, DWORD row, DWORD column, DataViewCell* cell) {
  if (!cell || tab >= m_cTabs) return;
  const DataViewColumn* columns = nullptr;
  if (column >= GetColumns(tab, &columns, nullptr)) return;
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  try {
    const LONG record = RecordOfRow(tab, row);
    if (record < 0) return;
    auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(DOC_SOURCE_CONTACT));
    if (!database || FAILED(database->MoveTo(DB_MOVE_BEGIN, record))) return;
    const RECORD_FIELD field = columns[column].dwField;
    if (field == CONTACT_COLUMN_ICON) {
      cell->image = 0;
      return;
    }
    if (field == CONTACT_COLUMN_NAME) RecordName(database.Get(), &cell->text, true);
    else ReadField(database.Get(), field, &cell->text);
    if (cell->text.size() > DATA_VIEW_CELL_MAX) cell->text.resize(DATA_VIEW_CELL_MAX);
  } catch (...) {
    TraceException(u"OnGetDispInfoItem");
  }
}

HRESULT CVantyxContactView::SortRows(DWORD tab, IDataBase* database) {
  if (tab >= m_cTabs || !database) return E_INVALIDARG;
  return SortTabRows<CBuild>(*this, tab, Tab(tab), database);
}

// Other messages go to the base view. With no current tab, the mask is dropped and nothing
// reloads. Otherwise it is stored under the views lock and every tab is reloaded, since all tabs
// filter by it.
LRESULT CVantyxContactView::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != wm::ContactFindFields::kId) return CDataView::OnMessage(msg, wParam, lParam);
  const wm::ContactFindFields fields = wm::ContactFindFields::Unpack(wParam, lParam);
  {
    platform::AutoLock views(m_pDoc->ViewsLock());
    if (m_nCurrentTab < 0) return 1;
    m_dwFindFields.store(fields.value);
  }
  // Every tab filters with the mask: the others are built again too.
  ReloadAll();
  return 1;
}

// Returns the empty field (false) when no cell is remembered, the column is beyond the tab's
// layout, or the column's field is not one of `kContactCopyFields`.
RECORD_FIELD CVantyxContactView::CurrentCellField() {
  if (m_nCopyRow < 0 || m_nCopyColumn < 0 || m_nCopyTab >= m_cTabs) return {};
  const DataViewColumn* columns = nullptr;
  if (DWORD(m_nCopyColumn) >= GetColumns(m_nCopyTab, &columns, nullptr)) return {};
  const RECORD_FIELD field = columns[m_nCopyColumn].dwField;
  return std::find(std::begin(kContactCopyFields), std::end(kContactCopyFields), field) != std::end(kContactCopyFields)
             ? field
             : RECORD_FIELD();
}

// Returns -1 when the cell cannot be copied or pasted into, or the record cannot be reached; 0 for
// an empty copyable cell; 1 for one with text. Copy needs 1 and paste needs 0, so a cell is never
// offered both.
int CVantyxContactView::CurrentCellHasValue() {
  const RECORD_FIELD field = CurrentCellField();
  if (!field) return -1;
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  const LONG record = RecordOfRow(m_nCopyTab, DWORD(m_nCopyRow));
  if (record < 0 || !storage.Locked()) return -1;
  auto database = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  if (!database || FAILED(database->MoveTo(DB_MOVE_BEGIN, record))) return -1;
  std::u16string text;
  return ReadField(database.Get(), field, &text) ? 1 : 0;
}

bool CVantyxContactView::CanCopy() { return CurrentCellHasValue() == 1; }

bool CVantyxContactView::CanPaste() { return CurrentCellHasValue() == 0; }

// Reads the same cell as `CurrentCellHasValue`, under the same views-then-storage lock order, into
// the caller's string.
bool CVantyxContactView::CopyText(std::u16string* text) {
  const RECORD_FIELD field = CurrentCellField();
  if (!text || !field) return false;
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  const LONG record = RecordOfRow(m_nCopyTab, DWORD(m_nCopyRow));
  if (record < 0 || !storage.Locked()) return false;
  auto database = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  if (!database || FAILED(database->MoveTo(DB_MOVE_BEGIN, record))) return false;
  return ReadField(database.Get(), field, text);
}

// Clipboard text is cut at its first NUL. When there is none, `find` gives `npos`, `min` keeps the
// whole size, and text that is then empty is refused. The column header is safe to index here
// because `CurrentCellField` has already checked `m_nCopyColumn` against this tab's layout.
HRESULT CVantyxContactView::OnPaste() {
  const RECORD_FIELD field = CurrentCellField();
  if (!field || !m_pDialogs) return S_FALSE;
  std::u16string text;
  if (!m_pDialogs->GetClipboardText(&text)) return S_FALSE;
  text.resize(std::min(text.size(), text.find(u'\0')));
  if (text.empty()) return S_FALSE;
  const DataViewColumn* columns = nullptr;
  GetColumns(m_nCopyTab, &columns, nullptr);
  const std::u16string question = platform::Format(LoadMainString(IDS_CONTACT_PASTE), columns[m_nCopyColumn].pszHeader,
                                                   text.c_str());
  // The contact asked about: a reload while the question is open may show another in the row.
  LONG record = -1;
  {
    platform::AutoLock views(m_pDoc->ViewsLock());
    record = RecordOfRow(m_nCopyTab, DWORD(m_nCopyRow));
  }
  if (record < 0) return S_FALSE;
  // Asked before the lock: no storage lock is held while the user reads.
  if (m_pDialogs->MessageBox(question, DV_MB_OKCANCEL | DV_MB_ICONQUESTION) != DV_IDOK) return S_FALSE;
  // `hr` carries the first failure through the field write, the flag update, the flush and the
  // commit. `changed` records that the field was written, so the view reloads even when a later
  // step fails. `committed` stays `S_OK` when nothing was committed.
  HRESULT hr = E_FAIL;
  bool changed = false;
  HRESULT committed = S_OK;
  try {
    platform::AutoLock views(m_pDoc->ViewsLock());
    CDocStorageLock storage(m_pDoc, StorageLockMode::kWrite);
    if (!storage.Locked()) return storage.Result();
    auto database = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
    if (!database || DWORD(record) >= database->GetRecordCount()) return E_FAIL;
    if (FAILED(hr = database->MoveTo(DB_MOVE_BEGIN, record))) return hr;
    // Read again under the lock: a cell filled meanwhile is left as it is.
    std::u16string present;
    // An existing value returns `S_FALSE` before anything is written, so the reload, the sync
    // restart and any write are all skipped.
    if (ReadField(database.Get(), field, &present)) return S_FALSE;
    if (SUCCEEDED(hr = database->SetFieldString(field, text.c_str(), DWORD(text.size())))) {
      changed = true;
      INT flags = 0;
      // When the record has no flags field, `flags` stays 0 and the bit is set on 0 alone.
      if (database->HasField(CONTACT_FIELD_FLAGS)) hr = database->GetInt(CONTACT_FIELD_FLAGS, &flags);
      if (SUCCEEDED(hr)) hr = database->SetInt(CONTACT_FIELD_FLAGS, flags | 4);
    }
    if (changed) {
      const HRESULT flushed = database->Flush();
      if (SUCCEEDED(hr)) hr = flushed;
      database = nullptr;  // released before the lock
      committed = storage.Commit();
      if (SUCCEEDED(hr)) hr = committed;
    }
  } catch (...) {
    TraceException(u"OnPaste");
    hr = E_FAIL;
  }
  // The sync timer restarts only when every step, the commit included, succeeded.
  if (changed) {
    ReloadAll();
    if (SUCCEEDED(hr)) RestartSyncTimer();
  }
  TellRefusedCommit(m_pDialogs, committed);
  return hr;
}

// The sync timer is stopped before the dialog opens and restarted only after a successful save. A
// cancel returns `S_FALSE` and leaves the timer stopped.
HRESULT CVantyxContactView::OnNew() {
  if (!m_pDialogs) return E_FAIL;
  CVantyxDoc* doc = m_pDoc->Document();
  if (!doc) return E_FAIL;
  if (m_pHost) m_pHost->KillTimer(DATA_VIEW_TIMER_SYNC);
  ContactEntries entries;
  if (!m_pDialogs->EditContact(&entries, false, CONTACT_MODE_NEW)) return S_FALSE;
  HRESULT hr = E_FAIL;
  bool tried = false;
  HRESULT committed = S_OK;
  try {
    // The views' lock for the write only, never across the dialog.
    platform::AutoLock views(m_pDoc->ViewsLock());
    CDocStorageLock storage(m_pDoc, StorageLockMode::kWrite);
    if (!storage.Locked()) return storage.Result();
    auto contacts = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    if (!contacts) return E_FAIL;
    const std::vector<ContactColumnEntry> columns = ContactColumnsOf(entries);
    tried = true;
    // Record 0 and `CONTACT_MODE_NEW` are handed to the document's save; on failure the database
    // is still flushed, and the storage is committed either way.
    hr = doc->SaveContactRecord(contacts.Get(), 0, columns.data(), DWORD(columns.size()), CONTACT_MODE_NEW);
    if (FAILED(hr)) contacts->Flush();
    contacts = nullptr;  // released before the lock
    committed = storage.Commit();
    if (SUCCEEDED(hr)) hr = committed;
  } catch (...) {
    TraceException(u"OnNew");
    hr = E_FAIL;
  }
  if (tried) ReloadAll();
  TellRefusedCommit(m_pDialogs, committed);
  if (SUCCEEDED(hr)) RestartSyncTimer();
  return hr;
}

// Fails unless exactly one row is selected on the current tab. Every field the database describes
// is read, with `bHasText` marking those that hold text. The dialog opens only after the locks are
// released at the end of the `try` scope.
HRESULT CVantyxContactView::ShowContact() {
  if (!m_pDialogs || m_nCurrentTab < 0) return E_FAIL;
  std::vector<DWORD> rows;
  if (GetSelectedRows(DWORD(m_nCurrentTab), &rows) != 1) return E_FAIL;
  ContactEntries entries;
  try {
    platform::AutoLock views(m_pDoc->ViewsLock());
    CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
    const LONG record = RecordOfRow(DWORD(m_nCurrentTab), rows[0]);
    if (record < 0 || !storage.Locked()) return E_FAIL;
    auto database = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
    if (!database || FAILED(database->MoveTo(DB_MOVE_BEGIN, record))) return E_FAIL;
    const DB_COLUMN_DESC* descs = nullptr;
    DWORD count = 0;
    if (FAILED(database->GetFieldDescriptors(&descs, &count))) return E_FAIL;
    for (DWORD i = 0; i < count && descs; ++i) {
      ContactEntry entry;
      entry.dwField = DBColumnField(descs[i]);
      entry.bHasText = ReadField(database.Get(), entry.dwField, &entry.text);
      entries.push_back(std::move(entry));
    }
  } catch (...) {
    TraceException(u"ShowContact");
    return E_FAIL;
  }
  m_pDialogs->ShowContact(entries);
  return S_OK;
}

// The key store outlives the block, so `OnImport` runs with it after both the wait sign and the
// storage lock are gone. The sync timer is restarted after any import attempt, whatever its
// result.
HRESULT CVantyxContactView::ImportContacts() {
  ComPtr<CHashKeyStore> store;
  HRESULT committed = S_OK;
  {
    // The key store of a large account takes seconds: the user sees the busy sign meanwhile.
    CDataViewWait wait(m_pHost);
    CDocStorageLock storage(m_pDoc, StorageLockMode::kWrite);
    if (!storage.Locked()) return storage.Result();
    auto database = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    if (!database) return E_FAIL;
    CHashKeyStore* built = nullptr;
    const HRESULT hr = BuildContactKeyStore(database.Get(), &built);
    if (FAILED(hr)) return hr;
    store = ComPtr<CHashKeyStore>::Attach(built);
    database = nullptr;  // released before the lock
    committed = storage.Commit();
  }
  // Opening may have made the database: refused, the import does not start.
  if (FAILED(committed)) {
    TellRefusedCommit(m_pDialogs, committed);
    return committed;
  }
  const HRESULT hr = OnImport(store.Get(), 621, FORMAT_KIND_CONTACT, 580, &ImportContactCsvRecord);
  RestartSyncTimer();
  return hr;
}

// New, edit, show, import and export are always enabled. Delete needs a selection on a normal tab,
// and permanent delete a selection on the bin. Emptying the bin takes the views lock to count the
// bin's shown rows.
bool CVantyxContactView::IsCommandEnabled(UINT id) {
  const LONG tab = m_nCurrentTab;
  const bool bin = tab == LONG(kBin);
  const auto selected = [&] { return tab >= 0 && GetSelectedRows(DWORD(tab), nullptr) > 0; };
  switch (id) {
    case IDM_CONTACT_NEW:
    case IDM_CONTACT_EDIT:
    case IDM_CONTACT_SHOW:
    case IDM_IMPORT:
    case IDM_EXPORT: return true;
    case IDM_DELETE:
    case IDM_CONTACT_DELETE: return !bin && selected();
    case IDM_DELETE_PERMANENT: return bin && selected();
    case IDM_EMPTY_RECYCLE_BIN: {
      platform::AutoLock views(m_pDoc->ViewsLock());
      return bin && ShownRows(kBin) > 0;
    }
    case ID_EDIT_COPY: return CanCopy();
    case ID_EDIT_PASTE: return CanPaste();
    default: return false;
  }
}

bool CVantyxContactView::HandlesCommand(UINT id) const {
  switch (id) {
    case IDM_CONTACT_NEW:
    case IDM_CONTACT_SHOW:
    case IDM_CONTACT_EDIT:
    case IDM_DELETE:
    case IDM_CONTACT_DELETE:
    case IDM_DELETE_PERMANENT:
    case IDM_EMPTY_RECYCLE_BIN:
    case IDM_IMPORT:
    case IDM_EXPORT:
    case ID_EDIT_COPY:
    case ID_EDIT_PASTE:
      return true;
    default:
      return false;
  }
}

// Permanent delete and emptying the bin act only while the bin tab is current, yet they still
// report the command as handled.
bool CVantyxContactView::OnCommand(UINT id) {
  switch (id) {
    case IDM_CONTACT_NEW: OnNew(); return true;
    case IDM_CONTACT_SHOW: ShowContact(); return true;
    case IDM_CONTACT_EDIT:
      AddContact(DOC_SOURCE_CONTACT, {}, CONTACT_MODE_EDIT);
      return true;
    case IDM_DELETE:
    case IDM_CONTACT_DELETE: DeleteSelectedItems(IDS_CONTACT_DELETE, CONTACT_FIELD_FLAGS, FALSE); return true;
    case IDM_DELETE_PERMANENT:
      if (m_nCurrentTab == LONG(kBin)) DeleteSelectedItems(IDS_CONTACT_DELETE_PERMANENT, CONTACT_FIELD_FLAGS, TRUE);
      return true;
    case IDM_EMPTY_RECYCLE_BIN:
      if (m_nCurrentTab == LONG(kBin)) DeletePermanentAll(CONTACT_FIELD_FLAGS);
      return true;
    case IDM_IMPORT: ImportContacts(); return true;
    case IDM_EXPORT: OnExport(624, FORMAT_KIND_CONTACT); return true;
    case ID_EDIT_PASTE: OnPaste(); return true;
    default: return false;
  }
}

// Tabs 0 to 3 share the contact menu, the bin tab has its own, and any other tab gets 0.
UINT CVantyxContactView::ContextMenuOf(DWORD tab) const {
  if (tab < kBin) return IDR_POPUP_CONTACT;
  if (tab == kBin) return IDR_POPUP_CONTACT_BIN;
  return 0;
}
