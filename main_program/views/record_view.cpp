#include "main_program/views/record_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "account/phone_text.h"
#include "common/settings/out_text.h"
#include "common/text/text_compare.h"
#include "common/trace/trace.h"
#include "main_program/doc/calendar.h"
#include "main_program/doc/quick_sort.h"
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

// The sort keys of every record of the database, indexed by record.
struct SortContext {
  enum Kind { TEXT, NAME, POSITION } kind = POSITION;
  // The texts one after another in one pool, so that reading them costs no allocation per
  // record: record r's text is pool[starts[r], starts[r + 1]).
  std::u16string pool;
  std::vector<size_t> starts;
  std::vector<char> present;
  std::vector<INT64> numbers;  // the times in seconds of texts
  int sign = 1;
  NameCollation names;
  std::vector<size_t> surnames;  // of contact names: how much of each may hold a surname

  std::u16string_view Text(DWORD record) const {
    return std::u16string_view(pool).substr(starts[record], starts[record + 1] - starts[record]);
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
    case SortContext::POSITION:
      result = a < b ? -1 : (a > b ? 1 : 0);
      break;
  }
  return result * c->sign;
}

struct GroupKey {
  DWORD record;
  std::u16string number;  // "+86" form
  std::u16string stored;
  INT64 time;
};

}  // namespace

CRecordView::CRecordView(IDataViewDocument* doc, const RecordViewTraits& traits)
    : CDataView(doc, traits.dwDataType, traits.dwViewType), m_traits(traits) {
  m_nDefaultTab = 0;
}

CRecordView::~CRecordView() { StopLoaders(); }

HRESULT CRecordView::CreateTabs() {
  OnCreatingTabs();
  std::vector<TabDefinition> tabs(m_traits.cTabs);
  for (DWORD tab = 0; tab < m_traits.cTabs; ++tab)
    tabs[tab] = TabDefinition{tab == m_traits.nGridTab ? int(TAB_GRID) : int(TAB_LIST), &CRecordView::FilterThunk};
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

HRESULT CRecordView::FilterThunk(CDataView* view, DWORD tab, IDataBase* database) {
  return static_cast<CRecordView*>(view)->Filter(tab, database);
}

bool CRecordView::ReadText(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* text) {
  OutText out;
  if (FAILED(database->GetFieldString(field, &out.pszText, &out.cchText)) || out.cchText == 0) return false;
  *text = out.Str();
  return true;
}

HRESULT CRecordView::Filter(DWORD tab, IDataBase* database) {
  m_pDoc->ViewsLock().AssertHeld();
  DataViewTab& t = Tab(tab);
  RecordFilter filter;
  HRESULT hr = m_pDoc->InitRecordFilter(&filter, m_dwDataType);
  if (FAILED(hr)) return hr;
  const bool filtering = m_pDoc->IsFilterActive() != FALSE;
  const bool inBin = tab == m_traits.nBinTab;
  // A list sorted by a number takes the keys along: the sort of this build reads them here.
  const bool keyed = t.nKind == TAB_LIST && SortsByNumber(t);
  m_rowKeys.clear();
  if (keyed) m_rowKeys.reserve(t.cRowMap);
  m_nRowKeysTab = tab;
  DWORD rows = 0, total = 0;
  OutText number;
  for (DWORD i = 0; i < t.cRowMap; ++i) {
    const DWORD record = t.pRowMap[i];
    hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr)) break;
    if (m_traits.bNumberRequired &&
        (FAILED(database->GetFieldString(m_traits.dwNumberField, &number.pszText, &number.cchText)) ||
         number.cchText == 0))
      continue;
    const bool marked = database->IsRecordMarked() != FALSE;
    if (marked != inBin) continue;
    LONG folder = 0;
    const bool hasFolder = SUCCEEDED(database->GetLong(m_traits.dwFolderField, &folder));
    if (hasFolder && !marked && folder != m_nFavoritesFolder) continue;
    if (!TabKeeps(tab, database, hasFolder, folder, marked)) continue;
    ++total;
    const INT64 key = keyed ? NumberKey(database, t.dwSortField, m_traits.dwTimeField) : 0;
    if (!filtering || m_pDoc->FilterRecord(database, &filter) == 0) {
      if (keyed) m_rowKeys.push_back({key, record});
      t.pRowMap[rows++] = record;
    }
  }
  m_pDoc->FreeRecordFilter(&filter);
  // Rows kept before a failed move are what the tab shows; the rest of the map is gone.
  t.cRowMap = rows;
  t.cRows = rows;
  t.cTotal = total;
  return FAILED(hr) ? hr : S_OK;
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
  DataViewTab& t = Tab(tab);
  SortContext context;
  context.sign = t.bAscending ? 1 : -1;
  const RECORD_FIELD field = t.dwSortField;
  const DWORD n = database->GetRecordCount();
  const bool text = field == m_traits.dwNumberField || (m_traits.dwTextField && field == m_traits.dwTextField);
  if (SortsByNumber(t)) return SortRowsByNumber(tab, database, n, context.sign);
  if (text || field == m_traits.dwNameField) {
    context.kind = text ? SortContext::TEXT : SortContext::NAME;
    context.starts.resize(size_t(n) + 1);
    if (context.kind == SortContext::TEXT) {
      context.present.resize(n);
      context.numbers.resize(n);
    } else {
      context.surnames.resize(n);
    }
    ComPtr<IDataBase> contacts;
    if (context.kind == SortContext::NAME) {
      contacts = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(DOC_SOURCE_CONTACT));
      if (Host()) context.names = Host()->MakeNameCollation();
    }
    OutText buffer;
    for (DWORD record = 0; record < n; ++record) {
      context.starts[record] = context.pool.size();
      if (FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(record)))) continue;
      if (context.kind == SortContext::TEXT) {
        if (SUCCEEDED(database->GetFieldString(field, &buffer.pszText, &buffer.cchText))) {
          if (buffer.pszText) context.pool.append(buffer.pszText, buffer.cchText);
          context.present[record] = 1;
        }
        INT64 time = 0;
        if (SUCCEEDED(database->GetInt64(m_traits.dwTimeField, &time))) context.numbers[record] = time / 1000;
      } else {
        std::u16string stored;
        if (ReadText(database, m_traits.dwNumberField, &stored))
          context.pool += ContactName(contacts.Get(), stored, &context.surnames[record]);
      }
    }
    context.starts[n] = context.pool.size();
  }
  // Keys are read for record indexes below n only; a row map from another count is left as it is.
  for (DWORD i = 0; i < t.cRowMap; ++i)
    if (t.pRowMap[i] >= n) return E_UNEXPECTED;
  QuickSortWithContext(t.pRowMap.get(), t.cRowMap, sizeof(DWORD), &context, CompareRows);
  return S_OK;
}

HRESULT CRecordView::InitViewData(DWORD tab, BOOL sort) {
  platform::AutoLock views(m_pDoc->ViewsLock());
  const HRESULT hr = CDataView::InitViewData(tab, sort);
  m_rowKeys = {};
  return hr;
}

bool CRecordView::SortsByNumber(const DataViewTab& t) const {
  return t.dwSortField == m_traits.dwTimeField ||
         (m_traits.dwDurationField && t.dwSortField == m_traits.dwDurationField);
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

HRESULT CRecordView::SortRowsByNumber(DWORD tab, IDataBase* database, DWORD n, int sign) {
  DataViewTab& t = Tab(tab);
  for (DWORD i = 0; i < t.cRowMap; ++i)
    if (t.pRowMap[i] >= n) return E_UNEXPECTED;
  // Each row's key sits beside its record, so that no comparison reaches into a table
  // indexed by record; the steps, and so the order, are those of the record-indexed sort.
  std::vector<KeyedRow> rows = std::move(m_rowKeys);
  m_rowKeys = {};
  bool read = m_nRowKeysTab == tab && rows.size() == t.cRowMap;
  for (DWORD i = 0; read && i < t.cRowMap; ++i) read = rows[i].record == t.pRowMap[i];
  if (!read) {
    rows.assign(t.cRowMap, KeyedRow{0, 0});
    for (DWORD i = 0; i < t.cRowMap; ++i) {
      rows[i].record = t.pRowMap[i];
      if (SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(rows[i].record))))
        rows[i].key = NumberKey(database, t.dwSortField, m_traits.dwTimeField);
    }
  }
  // Never equal: the first counts as greater unless it is less.
  QuickSortElements(rows.data(), rows.size(),
                    [sign](const KeyedRow& a, const KeyedRow& b) { return (a.key < b.key ? -1 : 1) * sign; });
  for (DWORD i = 0; i < t.cRowMap; ++i) t.pRowMap[i] = rows[i].record;
  return S_OK;
}

HRESULT CRecordView::GroupViewInit(DWORD tab) {
  if (tab >= m_cTabs || !m_pHost) return E_INVALIDARG;
  platform::AutoLock views(m_pDoc->ViewsLock());
  DataViewTab& t = Tab(tab);
  if (t.nKind != TAB_GRID) return E_FAIL;
  CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
  std::vector<DataViewGridGroup> groups;
  HRESULT hr = S_OK;
  try {
    auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(m_dwDataType));
    if (!database) {
      // Nothing to show: no group of what an earlier database held stays.
      InitViewData(tab, FALSE);
      m_pHost->FillGrid(tab, {});
      return S_FALSE;
    }
    if (t.nState.load() == TAB_UNLOADED) {
      hr = InitViewData(tab, FALSE);
      if (FAILED(hr)) return hr;
    }
    // The contact database is read only here: a view never creates it.
    auto contacts = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(DOC_SOURCE_CONTACT));
    std::vector<GroupKey> keys;
    keys.reserve(t.cRows);
    for (DWORD i = 0; i < std::min(t.cRows, t.cRowMap); ++i) {
      GroupKey key{t.pRowMap[i], {}, {}, 0};
      if (FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(key.record)))) continue;
      ReadText(database.Get(), m_traits.dwNumberField, &key.stored);
      key.number = PlusForm(key.stored);
      database->GetInt64(m_traits.dwTimeField, &key.time);
      keys.push_back(std::move(key));
    }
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
    for (const Span& span : spans) {
      const GroupKey& head = keys[span.first];
      DataViewGridGroup group;
      const std::u16string name = ContactName(contacts.Get(), head.stored);
      group.caption = name.empty() ? head.stored : name + u" " + head.stored;
      // Newest first, to the second.
      std::stable_sort(keys.begin() + span.first, keys.begin() + span.last,
                       [](const GroupKey& a, const GroupKey& b) { return a.time / 1000 > b.time / 1000; });
      for (size_t i = span.first; i < span.last && SUCCEEDED(hr); ++i) {
        if (FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(keys[i].record)))) continue;
        std::u16string timeText;
        if (!TimeText(keys[i].time, &timeText)) {
          hr = E_FAIL;
          break;
        }
        DataViewGridRow row;
        const HRESULT rowResult = GroupRow(database.Get(), timeText, &row);
        if (FAILED(rowResult)) hr = rowResult;
        else if (rowResult == S_OK) group.rows.push_back(std::move(row));
      }
      groups.push_back(std::move(group));
      if (FAILED(hr)) break;
    }
  } catch (...) {
    TraceException(m_pszClassName, u"GroupViewInit");
  }
  // What was built is shown also after a failure; the grid is never left locked.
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
