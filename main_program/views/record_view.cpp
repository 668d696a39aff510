#include "main_program/views/record_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "account/phone_text.h"
#include "common/settings/out_text.h"
#include "common/text/text_compare.h"
#include "common/trace/trace.h"
#include "main_program/doc/calendar.h"
#include "main_program/doc/quick_sort.h"
#include "main_program/views/row_sort.h"
#include "platform/base/format.h"

using platform::ComPtr;

namespace {

// The capacity a number is brought into the "+86" form in.
constexpr DWORD kNumberCapacity = 260;

void TraceException(const char16_t* className, const char16_t* method) {
  TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s::%s exception\r\n", className, method);
}

void Cut(std::u16string* text) {
  if (text->size() > DATA_VIEW_CELL_MAX) text->resize(DATA_VIEW_CELL_MAX);
}

std::u16string PlusForm(const std::u16string& number) {
  std::u16string text(std::max<size_t>(kNumberCapacity, number.size() + 4), u'\0');
  std::memcpy(text.data(), number.data(), number.size() * sizeof(WCHAR));
  const DWORD length = NormalizePhoneNumber(DWORD(number.size()), text.data(), kNumberCapacity, TRUE);
  text.resize(length);
  return text;
}

// The sort keys of a build's rows, indexed by their place in its row map before the sort.
struct SortContext {
  enum Kind { NUMBER, TEXT, NAME, POSITION } kind = POSITION;
  // The texts one after another in one pool, so that reading them costs no allocation per
  // row: row r's text is pool[starts[r], ends[r]).
  std::u16string pool;
  std::vector<size_t> starts, ends;
  std::vector<char> present;
  std::vector<INT64> numbers;  // the number keys; of texts, their times in seconds
  int sign = 1;
  NameCollation names;
  std::vector<size_t> surnames;  // of contact names: how much of each may hold a surname

  std::u16string_view Text(DWORD row) const {
    return std::u16string_view(pool).substr(starts[row], ends[row] - starts[row]);
  }
};

int CompareRows(void* context, const void* a, const void* b) {
  const auto* c = static_cast<const SortContext*>(context);
  const DWORD x = *static_cast<const DWORD*>(a), y = *static_cast<const DWORD*>(b);
  int result = 0;
  switch (c->kind) {
    case SortContext::TEXT:
      if (c->present[x] != c->present[y]) {
        result = c->present[x] ? 1 : -1;
      } else {
        result = c->present[x] ? CompareTextNoCase(c->Text(x), c->Text(y)) : 0;
        if (result == 0 && c->numbers[x] != c->numbers[y]) result = c->numbers[x] < c->numbers[y] ? -1 : 1;
      }
      break;
    case SortContext::NAME:
      result = CompareNames(c->names, {c->Text(x), c->surnames[x]}, {c->Text(y), c->surnames[y]});
      break;
    case SortContext::NUMBER:
    case SortContext::POSITION:
      result = a < b ? -1 : (a > b ? 1 : 0);
      break;
  }
  return result * c->sign;
}

// A grid's row as its build reads it: the conversation it belongs to, its time and its row
// (named by its time when grouped).
struct GroupKey {
  DWORD record;
  std::u16string number;  // "+86" form
  std::u16string stored;
  INT64 time;
  DataViewGridRow row;
  HRESULT rowResult;  // GroupRow's: S_FALSE no row, a failure ends the grouping
};

}  // namespace

// One build of a record view's tab: the filter of a fresh build, and the key of the tab's
// sort field for every row it keeps; of a grid's fresh build, each row's conversation, time
// and grid row, and each conversation's contact name, grouped by Sort. The contact database
// a name and the document's filter read is opened for each slice.
class CRecordView::CBuild final : public CDataViewBuild {
 public:
  CBuild(CRecordView& view, DWORD tab, const DataViewTab& from, const DWORD* rows, DWORD count);
  HRESULT Sort() override;

 protected:
  void BeginSlice(IDataBase* database) override;
  void EndSlice() override;
  Verdict Judge(IDataBase* database, DWORD record) override;
  void ReadKey(IDataBase* database, DWORD record) override;

 private:
  bool Grouping() const { return nKind == TAB_GRID && Fresh(); }
  void ReadGroupKey(IDataBase* database, DWORD record);
  void Group();

  CRecordView& m_view;
  const LONG m_nFolder;  // the favourites folder when the build began
  bool m_bFiltering = false;
  bool m_bFilterOpen = false;
  RecordFilter m_filter;
  ComPtr<IDataBase> m_contacts;
  SortContext m_keys;
  OutText m_number, m_text;
  std::vector<GroupKey> m_groupKeys;
  std::unordered_map<std::u16string, std::u16string> m_names;  // contact names by "+86" number
};

CRecordView::CBuild::CBuild(CRecordView& view, DWORD tab, const DataViewTab& from, const DWORD* rows, DWORD count)
    : CDataViewBuild(tab, from, rows, count), m_view(view), m_nFolder(view.m_nFavoritesFolder.load()) {
  const RecordViewTraits& traits = view.m_traits;
  const bool text = dwSortField == traits.dwNumberField || (traits.dwTextField && dwSortField == traits.dwTextField);
  m_keys.sign = bAscending ? 1 : -1;
  // A grid's build reads its groups' keys instead (ReadGroupKey): no sort keys.
  if (nKind != TAB_LIST) m_keys.kind = SortContext::POSITION;
  else if (view.SortsByNumber(dwSortField)) m_keys.kind = SortContext::NUMBER;
  else if (text) m_keys.kind = SortContext::TEXT;
  else if (dwSortField == traits.dwNameField) m_keys.kind = SortContext::NAME;
  if (m_keys.kind == SortContext::NUMBER || m_keys.kind == SortContext::TEXT) m_keys.numbers.resize(count);
  if (m_keys.kind == SortContext::TEXT) m_keys.present.resize(count);
  if (m_keys.kind == SortContext::NAME) m_keys.surnames.resize(count);
  if (m_keys.kind == SortContext::TEXT || m_keys.kind == SortContext::NAME) {
    m_keys.starts.resize(count);
    m_keys.ends.resize(count);
  }
  // Room for every record's key at once: grown in a slice, the keys read so far would all be
  // moved under the locks.
  if (Grouping()) m_groupKeys.reserve(count);
}

void CRecordView::CBuild::BeginSlice(IDataBase*) {
  IDataViewDocument* doc = m_view.m_pDoc;
  doc->ViewsLock().AssertHeld();
  // Without the document's filter context nothing is left out, as without a filter.
  m_bFilterOpen = Fresh() && SUCCEEDED(doc->InitRecordFilter(&m_filter, m_view.m_dwDataType));
  m_bFiltering = m_bFilterOpen && doc->IsFilterActive() != FALSE;
  // The contact database is read only here: a view never creates it.
  if (m_keys.kind == SortContext::NAME || Grouping())
    m_contacts = ComPtr<IDataBase>::Attach(doc->GetDataSource(DOC_SOURCE_CONTACT));
}

void CRecordView::CBuild::EndSlice() {
  if (m_bFilterOpen) m_view.m_pDoc->FreeRecordFilter(&m_filter);
  m_bFilterOpen = false;
  m_contacts.Reset();
}

CDataViewBuild::Verdict CRecordView::CBuild::Judge(IDataBase* database, DWORD) {
  if (!m_bFilterOpen) return KEPT;
  const RecordViewTraits& traits = m_view.m_traits;
  if (traits.bNumberRequired &&
      (FAILED(database->GetFieldString(traits.dwNumberField, &m_number.pszText, &m_number.cchText)) ||
       m_number.cchText == 0))
    return LEFT_OUT;
  const bool marked = database->IsRecordMarked() != FALSE;
  if (marked != (Tab() == traits.nBinTab)) return LEFT_OUT;
  LONG folder = 0;
  const bool hasFolder = SUCCEEDED(database->GetLong(traits.dwFolderField, &folder));
  if (hasFolder && !marked && folder != m_nFolder) return LEFT_OUT;
  if (!m_view.TabKeeps(Tab(), database, hasFolder, folder, marked)) return LEFT_OUT;
  return !m_bFiltering || m_view.m_pDoc->FilterRecord(database, &m_filter) == 0 ? KEPT : COUNTED;
}

void CRecordView::CBuild::ReadKey(IDataBase* database, DWORD record) {
  if (Grouping()) return ReadGroupKey(database, record);
  const DWORD row = cRows;
  const RecordViewTraits& traits = m_view.m_traits;
  switch (m_keys.kind) {
    case SortContext::NUMBER:
      m_keys.numbers[row] = NumberKey(database, dwSortField, traits.dwTimeField);
      break;
    case SortContext::TEXT: {
      m_keys.starts[row] = m_keys.pool.size();
      if (SUCCEEDED(database->GetFieldString(dwSortField, &m_text.pszText, &m_text.cchText))) {
        if (m_text.pszText) m_keys.pool.append(m_text.pszText, m_text.cchText);
        m_keys.present[row] = 1;
      }
      INT64 time = 0;
      if (SUCCEEDED(database->GetInt64(traits.dwTimeField, &time))) m_keys.numbers[row] = time / 1000;
      m_keys.ends[row] = m_keys.pool.size();
      break;
    }
    case SortContext::NAME: {
      m_keys.starts[row] = m_keys.pool.size();
      std::u16string stored;
      if (ReadText(database, traits.dwNumberField, &stored))
        m_keys.pool += m_view.ContactName(m_contacts.Get(), stored, &m_keys.surnames[row]);
      m_keys.ends[row] = m_keys.pool.size();
      break;
    }
    case SortContext::POSITION:
      break;
  }
}

void CRecordView::CBuild::ReadGroupKey(IDataBase* database, DWORD record) {
  const RecordViewTraits& traits = m_view.m_traits;
  GroupKey key{record, {}, {}, 0, {}, S_OK};
  ReadText(database, traits.dwNumberField, &key.stored);
  key.number = PlusForm(key.stored);
  database->GetInt64(traits.dwTimeField, &key.time);
  key.rowResult = m_view.GroupRow(database, {}, &key.row);
  // One look-up per conversation.
  if (m_names.find(key.number) == m_names.end())
    m_names.emplace(key.number, m_view.ContactName(m_contacts.Get(), key.stored));
  m_groupKeys.push_back(std::move(key));
}

// Conversations newest first, each with its messages newest first (to the second), named by
// the contact of the newest one's number.
void CRecordView::CBuild::Group() {
  std::vector<GroupKey>& keys = m_groupKeys;
  std::stable_sort(keys.begin(), keys.end(), [](const GroupKey& a, const GroupKey& b) {
    const int byNumber = CompareTextNoCase(a.number, b.number);
    if (byNumber != 0) return byNumber > 0;
    return a.time > b.time;
  });
  struct Span {
    size_t first, last;
  };
  std::vector<Span> spans;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && CompareTextNoCase(keys[j].number, keys[i].number) == 0) ++j;
    spans.push_back({i, j});
    i = j;
  }
  std::stable_sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) {
    const GroupKey& x = keys[a.first];
    const GroupKey& y = keys[b.first];
    if (x.time != y.time) return x.time > y.time;
    return CompareTextNoCase(x.number, y.number) > 0;
  });
  HRESULT hr = S_OK;
  for (const Span& span : spans) {
    const GroupKey& head = keys[span.first];
    DataViewGridGroup group;
    const std::u16string& name = m_names[head.number];
    group.caption = name.empty() ? head.stored : name + u" " + head.stored;
    std::stable_sort(keys.begin() + span.first, keys.begin() + span.last,
                     [](const GroupKey& a, const GroupKey& b) { return a.time / 1000 > b.time / 1000; });
    for (size_t i = span.first; i < span.last && SUCCEEDED(hr); ++i) {
      std::u16string timeText;
      if (!TimeText(keys[i].time, &timeText)) {
        hr = E_FAIL;
        break;
      }
      if (FAILED(keys[i].rowResult)) {
        hr = keys[i].rowResult;
      } else if (keys[i].rowResult == S_OK) {
        keys[i].row.name = std::move(timeText);
        group.rows.push_back(std::move(keys[i].row));
      }
    }
    groups.push_back(std::move(group));
    if (FAILED(hr)) break;
  }
  hrGroups = hr;
  bGrouped = true;
  m_groupKeys.clear();
  m_groupKeys.shrink_to_fit();
  m_names.clear();
}

HRESULT CRecordView::CBuild::Sort() {
  if (Grouping()) {
    Group();
    return S_OK;
  }
  if (m_keys.kind == SortContext::NUMBER) {
    // Each row's key sits beside its record, so that no comparison reaches into a table
    // indexed by row; the steps, and so the order, are those of the indexed sort.
    struct KeyedRow {
      INT64 key;
      DWORD record;
    };
    std::vector<KeyedRow> rows(cRows);
    for (DWORD i = 0; i < cRows; ++i) rows[i] = KeyedRow{m_keys.numbers[i], pRowMap[i]};
    const int sign = m_keys.sign;
    // Never equal: the first counts as greater unless it is less.
    QuickSortElements(rows.data(), rows.size(),
                      [sign](const KeyedRow& a, const KeyedRow& b) { return (a.key < b.key ? -1 : 1) * sign; });
    for (DWORD i = 0; i < cRows; ++i) pRowMap[i] = rows[i].record;
    return S_OK;
  }
  // The order of names is made on the thread that sorts.
  if (m_keys.kind == SortContext::NAME && m_view.Host()) m_keys.names = m_view.Host()->MakeNameCollation();
  SortPositions(&m_keys, CompareRows);
  return S_OK;
}

CRecordView::CRecordView(IDataViewDocument* doc, const RecordViewTraits& traits)
    : CDataView(doc, traits.dwDataType, traits.dwViewType), m_traits(traits) {
  m_nDefaultTab = 0;
}

CRecordView::~CRecordView() { StopLoaders(); }

HRESULT CRecordView::CreateTabs() {
  OnCreatingTabs();
  std::vector<TabDefinition> tabs(m_traits.cTabs);
  for (DWORD tab = 0; tab < m_traits.cTabs; ++tab)
    tabs[tab] = TabDefinition{tab == m_traits.nGridTab ? int(TAB_GRID) : int(TAB_LIST)};
  return CreateTabsOf(tabs.data(), m_traits.cTabs);
}

DWORD CRecordView::GetColumns(DWORD, const DataViewColumn** columns, RECORD_FIELD* defaultSortField) {
  if (columns) *columns = m_traits.pColumns;
  if (defaultSortField) *defaultSortField = m_traits.dwDefaultSortField;
  return m_traits.cColumns;
}

BOOL CRecordView::IsFavoritesTab(DWORD) {
  return m_nCurrentTab == LONG(m_traits.nFavoritesTab) || m_nCurrentTab == LONG(m_traits.nFavoritesTab + 1) ? TRUE
                                                                                                              : FALSE;
}

bool CRecordView::ReadText(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* text) {
  OutText out;
  if (FAILED(database->GetFieldString(field, &out.pszText, &out.cchText)) || out.cchText == 0) return false;
  *text = out.Str();
  return true;
}

std::unique_ptr<CDataViewBuild> CRecordView::NewBuild(DWORD tab, const DWORD* rows, DWORD count) {
  if (tab >= m_cTabs) return nullptr;
  return std::unique_ptr<CDataViewBuild>(new (std::nothrow) CBuild(*this, tab, Tab(tab), rows, count));
}

bool CRecordView::TimeText(INT64 milliseconds, std::u16string* text) {
  SYSTEMTIME local{};
  if (!MillisecondsToLocalTime(&local, milliseconds)) return false;
  WCHAR* formatted = nullptr;
  if (!FormatSystemTime(&formatted, &local, TRUE)) return false;
  std::unique_ptr<WCHAR[]> owned(formatted);
  *text = formatted;
  return true;
}

std::u16string CRecordView::ContactName(IDataBaseReadOnly* contacts, const std::u16string& number, size_t* surname) {
  if (surname) *surname = 0;
  if (!contacts || number.empty()) return {};
  const std::u16string plus = PlusForm(number);
  WCHAR* family = nullptr;
  WCHAR* given = nullptr;
  DWORD familyCapacity = 0, givenCapacity = 0;
  const BOOL found = m_pDoc->LookupContactName(plus.c_str(), DWORD(plus.size()), contacts, &family, &familyCapacity,
                                               &given, &givenCapacity);
  std::unique_ptr<WCHAR[]> ownedFamily(family), ownedGiven(given);
  if (!found) return {};
  const std::u16string_view familyName = family ? family : u"", givenName = given ? given : u"";
  if (surname) {
    // The look-up left the contact it found current.
    std::u16string title;
    *surname = ContactSurnamePart(familyName, givenName, ReadText(contacts, CONTACT_FIELD_TITLE, &title));
  }
  return ContactDisplayName(familyName, givenName);
}

void CRecordView::GetCell(DWORD tab, DWORD row, DWORD column, DataViewCell* cell) {
  if (!cell || tab >= m_cTabs || column >= m_traits.cColumns) return;
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  try {
    const LONG record = RecordOfRow(tab, row);
    if (record < 0) return;
    auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(m_dwDataType));
    if (!database || FAILED(database->MoveTo(DB_MOVE_BEGIN, record))) return;
    const DataViewColumn& c = m_traits.pColumns[column];
    const RECORD_FIELD field = c.dwField;
    if (c.nHeaderKind == 0) {
      if (field == m_traits.dwKindField) cell->image = KindImage(database.Get());
      return;
    }
    if (field == m_traits.dwTimeField) {
      INT64 time = 0;
      if (SUCCEEDED(database->GetInt64(field, &time))) TimeText(time, &cell->text);
    } else if (field == m_traits.dwNameField) {
      std::u16string number;
      if (ReadText(database.Get(), m_traits.dwNumberField, &number)) {
        auto contacts = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(DOC_SOURCE_CONTACT));
        cell->text = ContactName(contacts.Get(), number);
      }
    } else if (!SpecialText(database.Get(), field, &cell->text)) {
      ReadText(database.Get(), field, &cell->text);
    }
    Cut(&cell->text);
  } catch (...) {
    TraceException(m_pszClassName, u"OnGetDispInfoItem");
  }
}

HRESULT CRecordView::SortRows(DWORD tab, IDataBase* database) {
  if (tab >= m_cTabs || !database) return E_INVALIDARG;
  m_pDoc->ViewsLock().AssertHeld();
  return SortTabRows<CBuild>(*this, tab, Tab(tab), database);
}

bool CRecordView::SortsByNumber(RECORD_FIELD field) const {
  return field == m_traits.dwTimeField || (m_traits.dwDurationField && field == m_traits.dwDurationField);
}

INT64 CRecordView::NumberKey(IDataBaseReadOnly* database, RECORD_FIELD field, RECORD_FIELD timeField) {
  INT64 key = 0;
  if (field == timeField) {
    database->GetInt64(field, &key);
  } else {
    UINT value = 0;
    if (SUCCEEDED(database->GetUInt(field, &value))) key = value;
  }
  return key;
}

HRESULT CRecordView::GroupViewInit(DWORD tab) {
  if (tab >= m_cTabs || !m_pHost) return E_INVALIDARG;
  platform::AutoLock views(m_pDoc->ViewsLock());
  DataViewTab& t = Tab(tab);
  if (t.nKind != TAB_GRID) return E_FAIL;
  HRESULT hr = S_OK;
  // Grouped by a loader's build, or else here, in one piece.
  if (t.nState.load() != TAB_LOADED || !t.bGroups) {
    hr = InitViewData(tab, TRUE);
    if (FAILED(hr)) return hr;
  }
  std::vector<DataViewGridGroup> groups = std::move(t.groups);
  t.groups.clear();
  t.bGroups = false;
  if (hr == S_OK) hr = t.hrGroups;
  // What was grouped is shown also after a failure; no group of an earlier database stays.
  m_pHost->FillGrid(tab, std::move(groups));
  return hr;
}

void CRecordView::RememberCell(DWORD tab, LONG row, LONG column) {
  m_nCopyTab = tab;
  m_nCopyRow = row;
  m_nCopyColumn = column;
}

bool CRecordView::CanCopy() {
  if (m_nCopyColumn < 0 || DWORD(m_nCopyColumn) >= m_traits.cColumns) return false;
  const RECORD_FIELD field = m_traits.pColumns[m_nCopyColumn].dwField;
  return field == m_traits.dwNumberField || (m_traits.dwTextField && field == m_traits.dwTextField);
}

bool CRecordView::CopyText(std::u16string* text) {
  if (!text || !CanCopy() || m_nCopyRow < 0 || m_nCopyTab >= m_cTabs || Tab(m_nCopyTab).nKind != TAB_LIST) return false;
  platform::AutoLock views(m_pDoc->ViewsLock());
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  // The remembered cell names its tab; a row the tab no longer shows copies nothing.
  const LONG record = RecordOfRow(m_nCopyTab, DWORD(m_nCopyRow));
  if (record < 0) return false;
  auto database = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(FALSE, m_dwDataType));
  if (!database || FAILED(database->MoveTo(DB_MOVE_BEGIN, record))) return false;
  return ReadText(database.Get(), m_traits.pColumns[m_nCopyColumn].dwField, text);
}
