// The document's find filter, time filter, record filter and contact number index.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/account/phone_text.h"
#include "common/keys/hash_table_size.h"
#include "main_program/doc/calendar.h"
#include "main_program/doc/vantyx_doc.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

// The capacity a number is brought into the "+86" form in.
constexpr DWORD kNumberCapacity = 260;
// Starting size, in characters, of each of the four buffers InitRecordFilter allocates. ReadInto
// raises the recorded capacity when a field reads longer.
constexpr DWORD kFilterBufferCapacity = 260;

// Phone-number fields of a contact, in the order they are indexed.
constexpr DWORD kContactNumberFields[] = {0x1005, 0x1006, 0x1001, 0x1002, 0x1003, 0x1004, 0x1007, 0x1014};

// Fields SaveContactRecord accepts in mode 1, where a record is appended first. Pairs naming any
// other field are skipped.
constexpr DWORD kNewContactFields[] = {0x1001, 0x1003, 0x1005, 0x1007, 0x1008, 0x1009, 0x100A,
                                       0x100D, 0x100E, 0x100F, 0x1016, 0x1017, 0x101D, 0x101F,
                                       0x1020, 0x1021, 0x1022, 0x1024, 0x1025, 0x1026, 0x1027};
// Fields accepted in every other mode. Some fields appear in both lists.
constexpr DWORD kOtherContactFields[] = {0x1002, 0x1004, 0x1006, 0x100B, 0x1016, 0x1018, 0x1019,
                                         0x101A, 0x101C, 0x1024, 0x1025, 0x1026, 0x1027};

// The length is in characters and is converted to bytes for SetData. The result is null when
// allocation or SetData fails, and every caller treats a null key as no match or as out of memory.
ComPtr<CStringKey> MakeKey(const WCHAR* text, DWORD length) {
  auto key = ComPtr<CStringKey>::Attach(new (std::nothrow) CStringKey);
  if (key && FAILED(key->SetData(text, length * sizeof(WCHAR)))) key.Reset();
  return key;
}

// x later than y, to the second.
bool Later(const SYSTEMTIME& x, const SYSTEMTIME& y) { return CompareSystemTime(&y, &x) > 0; }

// Reads a text field into a growing buffer; its length, or -1 when it does not read.
LONG ReadInto(IDataBaseReadOnly* database, DWORD field, WCHAR** buffer, DWORD* capacity) {
  // The buffer's capacity goes in, and the read's length comes back through the same variable. The
  // recorded capacity never shrinks, so a short read keeps a larger buffer's size.
  DWORD length = *capacity;
  if (FAILED(database->GetFieldString(field, buffer, &length))) return -1;
  *capacity = std::max(*capacity, length);
  return LONG(length);
}

// Tolerates a null buffer.
void Empty(WCHAR* buffer) {
  if (buffer) buffer[0] = 0;
}

}  // namespace

// Builds the key filter on first use. A failed set, or a key that compares equal to the previous
// one, leaves the views alone. A new key, or clearing a key that was set, refreshes them with
// DOC_HINT_FILTER.
HRESULT CVantyxDoc::SetFindText(const WCHAR* text) {
  if (!m_pKeyFilter) BuildContactKeyFilter();
  if (!m_pKeyFilter) return E_UNEXPECTED;
  // Attach takes over the returned pointer without adding a reference, so previous is released on
  // every return.
  auto previous = ComPtr<IKey>::Attach(m_pKeyFilter->GetFilterKey());
  if (text && text[0]) {
    ComPtr<CStringKey> key = MakeKey(text, DWORD(platform::WStrLen(text)));
    if (!key) return E_OUTOFMEMORY;
    HRESULT hr = m_pKeyFilter->SetFilterKey(key.Get(), 0);
    if (SUCCEEDED(hr) && (!previous || previous->Compare(key.Get(), 0) != 0) && m_pSink)
      m_pSink->UpdateAllViews(DOC_HINT_FILTER);
    return hr;
  }
  // A null or empty text clears the find.
  m_pKeyFilter->Clear();
  if (previous && m_pSink) m_pSink->UpdateAllViews(DOC_HINT_FILTER);
  return S_OK;
}

BOOL CVantyxDoc::IsFindActive() { return m_pKeyFilter && m_pKeyFilter->IsActive() ? TRUE : FALSE; }

int CVantyxDoc::MatchFindText(const WCHAR* text, DWORD length) {
  // A null text with a non-zero length is refused. A null text with length 0 is matched as the
  // empty string.
  if (!IsFindActive() || (!text && length)) return 1;
  ComPtr<CStringKey> key = MakeKey(text ? text : u"", length);
  return key ? m_pKeyFilter->Match(key.Get()) : 1;
}

std::u16string CVantyxDoc::GetFindText() {
  if (!IsFindActive()) return {};
  auto key = ComPtr<IKey>::Attach(m_pKeyFilter->GetFilterKey());
  const auto* text = key ? static_cast<const WCHAR*>(key->GetData()) : nullptr;
  return text ? std::u16string(text) : std::u16string();
}

BOOL CVantyxDoc::GetTimeFilter(SYSTEMTIME* start, SYSTEMTIME* end) const {
  if (start) *start = m_stFilterStart;
  if (end) *end = m_stFilterEnd;
  return m_bTimeFilter;
}

BOOL CVantyxDoc::IsFilterActive() { return m_bTimeFilter || IsFindActive() ? TRUE : FALSE; }

// A bound is set only when it is given with a non-zero year. The call returns 1 when a lone start
// falls after the current end, and 2 when a lone end falls before the current start; in both cases
// nothing changes. A start and end given together are not checked against each other. For example,
// with the end on the 10th, a lone start on the 12th returns 1.
int CVantyxDoc::SetTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end) {
  bool changed = false;
  if (start && start->wYear) {
    if (m_stFilterEnd.wYear && !end && Later(*start, m_stFilterEnd)) return 1;
    changed |= CompareSystemTime(start, &m_stFilterStart) != 0;
    m_stFilterStart = *start;
    // The filter turns on even when the date equals the old one, but the views refresh only on a
    // real change.
    m_bTimeFilter = TRUE;
  }
  if (end && end->wYear) {
    if (m_stFilterStart.wYear && !start && Later(m_stFilterStart, *end)) return 2;
    changed |= CompareSystemTime(end, &m_stFilterEnd) != 0;
    m_stFilterEnd = *end;
    m_bTimeFilter = TRUE;
  }
  if (changed && m_pSink) m_pSink->UpdateAllViews(DOC_HINT_FILTER);
  return 0;
}

void CVantyxDoc::ClearTimeFilter() {
  // The views refresh only if either bound had a year; the flag is cleared regardless.
  const bool wasSet = m_stFilterStart.wYear || m_stFilterEnd.wYear;
  m_stFilterStart = SYSTEMTIME{};
  m_stFilterEnd = SYSTEMTIME{};
  m_bTimeFilter = FALSE;
  if (wasSet && m_pSink) m_pSink->UpdateAllViews(DOC_HINT_FILTER);
}

// A non-zero result means the time is filtered out, and a null time counts as outside. Later
// compares to the second, so a time equal to a bound is inside.
int CVantyxDoc::IsOutsideTimeFilter(const SYSTEMTIME* time) const {
  if (!time) return 1;
  if (m_stFilterStart.wYear && Later(m_stFilterStart, *time)) return 1;
  if (m_stFilterEnd.wYear && Later(*time, m_stFilterEnd)) return 1;
  return 0;
}

HRESULT CVantyxDoc::InitRecordFilter(RecordFilter* filter, DWORD type) {
  // Only SMS and call-log records can be filtered. Each buffer starts zero-filled, so each holds a
  // terminated empty string before any read.
  if (!filter || (type != DOC_SOURCE_SMS && type != DOC_SOURCE_CALL_LOG)) return E_INVALIDARG;
  *filter = RecordFilter{};
  // The filter owns this contacts proxy until FreeRecordFilter releases it. If it is null, name
  // matching reports no match.
  filter->pContacts = OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT);
  for (auto [buffer, capacity] : {std::pair{&filter->pszNumber, &filter->cchNumber},
                                  std::pair{&filter->pszFamily, &filter->cchFamily},
                                  std::pair{&filter->pszGiven, &filter->cchGiven},
                                  std::pair{&filter->pszText, &filter->cchText}}) {
    *buffer = new (std::nothrow) WCHAR[kFilterBufferCapacity]();
    // Pointers not yet allocated are still null from the reset above, so the cleanup frees only
    // what exists.
    if (!*buffer) {
      FreeRecordFilter(filter);
      return E_OUTOFMEMORY;
    }
    *capacity = kFilterBufferCapacity;
  }
  const bool sms = type == DOC_SOURCE_SMS;
  filter->dwNumberField = sms ? 0x0001 : 0x4001;
  filter->dwTimeField = sms ? 0x0004 : 0x4004;
  filter->dwFolderField = sms ? 0x0007 : 0x4007;
  // Call-log records get 0 here, which turns text matching off in FilterRecord.
  filter->dwTextField = sms ? 0x0003 : 0;
  return S_OK;
}

void CVantyxDoc::FreeRecordFilter(RecordFilter* filter) {
  if (!filter) return;
  // The reset at the end makes a second call do nothing.
  if (filter->pContacts) filter->pContacts->Release();
  delete[] filter->pszNumber;
  delete[] filter->pszFamily;
  delete[] filter->pszGiven;
  delete[] filter->pszText;
  *filter = RecordFilter{};
}

// Returns 0 to keep the record and non-zero to drop it. The time test runs first, and a record
// whose time cannot be read or converted passes it. With a find active, the number or name match
// decides; when that fails and the record has a text field, the text's match replaces the result.
int CVantyxDoc::FilterRecord(IDataBaseReadOnly* database, RecordFilter* filter) {
  if (!database || !filter) return 0;
  int result = 0;
  if (filter->dwTimeField && m_bTimeFilter) {
    INT64 milliseconds = 0;
    SYSTEMTIME time{};
    if (SUCCEEDED(database->GetInt64(filter->dwTimeField, &milliseconds)) &&
        MillisecondsToLocalTime(&time, milliseconds) && IsOutsideTimeFilter(&time))
      return 1;
  }
  if (IsFindActive()) {
    result = MatchRecordNumber(filter, database);
    if (result != 0 && filter->dwTextField) {
      const LONG length = ReadInto(database, filter->dwTextField, &filter->pszText, &filter->cchText);
      if (length >= 0) {
        ComPtr<CStringKey> key = MakeKey(filter->pszText, DWORD(length));
        if (key) result = m_pKeyFilter->Match(key.Get());
      }
    }
  }
  return result;
}

int CVantyxDoc::MatchRecordNumber(RecordFilter* filter, IDataBaseReadOnly* database) {
  // Returns 0 on a match. Any missing input, or a number that cannot be read, counts as no match.
  if (!filter || !database || !m_pKeyFilter) return 1;
  LONG read = ReadInto(database, filter->dwNumberField, &filter->pszNumber, &filter->cchNumber);
  if (read < 0) return 1;
  DWORD length = DWORD(read);
  // The buffer holds at least kNumberCapacity characters: the prefix goes in only when it fits there.
  if (filter->cchNumber >= kNumberCapacity)
    length = NormalizePhoneNumber(length, filter->pszNumber, kNumberCapacity, TRUE);
  // In phone mode the normalised number itself is matched. Otherwise the number is looked up in
  // the contact index and the family name is matched followed directly by the given name, so
  // "Smith" and "Ann" give "SmithAnn".
  if (m_pKeyFilter->GetMode() == KEY_FILTER_PHONE) {
    ComPtr<CStringKey> key = MakeKey(filter->pszNumber, length);
    return key ? m_pKeyFilter->Match(key.Get()) : 1;
  }
  if (!filter->pContacts) return 1;
  if (!LookupContactName(filter->pszNumber, length, filter->pContacts, &filter->pszFamily, &filter->cchFamily,
                         &filter->pszGiven, &filter->cchGiven))
    return 1;
  std::u16string name = filter->pszFamily ? filter->pszFamily : u"";
  name += filter->pszGiven ? filter->pszGiven : u"";
  ComPtr<CStringKey> key = MakeKey(name.c_str(), DWORD(name.size()));
  return key ? m_pKeyFilter->Match(key.Get()) : 1;
}

HRESULT CVantyxDoc::BuildContactKeyFilter() {
  // The old filter is dropped first, so a failed build leaves no find filter, and SetFindText then
  // returns E_UNEXPECTED.
  m_pKeyFilter.Reset();
  auto contacts = ComPtr<CLocalDataBase>::Attach(OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  if (!contacts) return E_FAIL;
  auto filter = ComPtr<CContactKeyFilter>::Attach(new (std::nothrow) CContactKeyFilter);
  if (!filter) return E_OUTOFMEMORY;
  HRESULT hr = filter->Initialize(contacts.Get());
  if (SUCCEEDED(hr)) m_pKeyFilter = std::move(filter);
  return hr;
}

// Drops the index, then adds each record in order. The first failure stops the build and keeps the
// records indexed so far.
HRESULT CVantyxDoc::BuildContactNumberIndex() {
  auto contacts = ComPtr<CLocalDataBase>::Attach(OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  if (!contacts) return E_UNEXPECTED;
  m_pContactIndex.Reset();
  const DWORD count = contacts->GetRecordCount();
  for (DWORD record = 0; record < count; ++record) {
    HRESULT hr = IndexContactRecord(contacts.Get(), record);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CVantyxDoc::IndexContactRecord(IDataBaseReadOnly* contacts, DWORD record) {
  if (!contacts) return E_INVALIDARG;
  HRESULT hr = contacts->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (FAILED(hr)) return hr;
  // The index is created on the first record indexed, sized by NextPrime of eight times the record
  // count; 100 records give NextPrime(800).
  if (!m_pContactIndex) {
    auto index = ComPtr<CHashKeyStore>::Attach(new (std::nothrow) CHashKeyStore);
    if (!index) return E_OUTOFMEMORY;
    hr = index->InitData(HashStringKey, LONG(NextPrime(contacts->GetRecordCount() * 8)), 1, 2, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    m_pContactIndex = std::move(index);
  }
  // Marked records are left out of the index.
  if (contacts->IsRecordMarked()) return S_OK;
  for (DWORD field : kContactNumberFields) {
    WCHAR* text = nullptr;
    DWORD length = 0;
    hr = contacts->GetFieldString(field, &text, &length);
    // The field's buffer is owned here and freed on every path, whatever the read returned.
    std::unique_ptr<WCHAR[]> owned(text);
    if (FAILED(hr) || length == 0) continue;
    // The copy is at least kNumberCapacity characters long and has four spare characters past the
    // text, which NormalizePhoneNumber is given room to use.
    std::unique_ptr<WCHAR[]> number(new (std::nothrow) WCHAR[std::max(kNumberCapacity, length + 4)]());
    if (!number) return E_OUTOFMEMORY;
    std::memcpy(number.get(), text, length * sizeof(WCHAR));
    length = NormalizePhoneNumber(length, number.get(), kNumberCapacity, TRUE);
    ComPtr<CStringKey> key = MakeKey(number.get(), length);
    if (!key) return E_OUTOFMEMORY;
    // The first record holding a number keeps it, so a later duplicate is not inserted. The stored
    // value is the record number itself, not a pointer.
    if (m_pContactIndex->LookUp(key.Get(), 0, nullptr, nullptr, nullptr)) continue;
    if (!m_pContactIndex->Insert(key.Get(), reinterpret_cast<const void*>(uintptr_t(record)), sizeof(DWORD)))
      return E_FAIL;
  }
  return S_OK;
}

BOOL CVantyxDoc::LookupContactName(const WCHAR* number, DWORD length, IDataBaseReadOnly* contacts, WCHAR** family,
                                   DWORD* familyCapacity, WCHAR** given, DWORD* givenCapacity) {
  // FALSE when the number is not indexed or its record cannot be reached; both name buffers are
  // emptied in that case.
  if (!m_pContactIndex || !number || !contacts || !family || !familyCapacity || !given || !givenCapacity)
    return FALSE;
  ComPtr<CStringKey> key = MakeKey(number, length);
  void* value = nullptr;
  if (!key || !m_pContactIndex->LookUp(key.Get(), 0, &value, nullptr, nullptr) ||
      FAILED(contacts->MoveTo(DB_MOVE_BEGIN, LONG(uintptr_t(value))))) {
    Empty(*family);
    Empty(*given);
    return FALSE;
  }
  // Each name is read on its own. A name that fails to read is emptied, and the result is TRUE
  // when at least one of them was read.
  const bool gotFamily = ReadInto(contacts, CONTACT_NAME_FAMILY, family, familyCapacity) >= 0;
  if (!gotFamily) Empty(*family);
  const bool gotGiven = ReadInto(contacts, CONTACT_NAME_GIVEN, given, givenCapacity) >= 0;
  if (!gotGiven) Empty(*given);
  return gotFamily || gotGiven ? TRUE : FALSE;
}

HRESULT CVantyxDoc::GetContactDisplayName(IDataBaseReadOnly* contacts, const WCHAR* number, DWORD length,
                                          WCHAR** text, DWORD* textLength) {
  // With no output pointers the call does nothing. A name that is not found or cannot be allocated
  // also returns S_OK and leaves *text unset.
  if (!text || !textLength) return S_OK;
  WCHAR* family = nullptr;
  WCHAR* given = nullptr;
  DWORD familyCapacity = 0, givenCapacity = 0;
  const BOOL found =
      LookupContactName(number, length, contacts, &family, &familyCapacity, &given, &givenCapacity);
  std::unique_ptr<WCHAR[]> ownedFamily(family), ownedGiven(given);
  if (!found) return S_OK;
  // The name is the family name followed by the given name, with no separator.
  const size_t familyLength = family ? platform::WStrLen(family) : 0;
  const size_t givenLength = given ? platform::WStrLen(given) : 0;
  if (familyLength + givenLength == 0) return S_OK;
  WCHAR* name = new (std::nothrow) WCHAR[familyLength + givenLength + 2];
  if (!name) return S_OK;
  if (familyLength) std::memcpy(name, family, familyLength * sizeof(WCHAR));
  if (givenLength) std::memcpy(name + familyLength, given, givenLength * sizeof(WCHAR));
  name[familyLength + givenLength] = 0;
  *text = name;
  *textLength = DWORD(familyLength + givenLength + 2);
  return S_OK;
}

HRESULT CVantyxDoc::SaveContactRecord(IDataBase* contacts, DWORD record, const ContactColumnEntry* pairs, DWORD count,
                                      DWORD mode) {
  if (!contacts || !pairs) return E_INVALIDARG;
  HRESULT hr = S_OK;
  // Mode 1 appends a record first and puts its number in record. The mode also picks the field
  // list and is ORed into the record's flags.
  if (mode == 1) {
    hr = contacts->AppendRecord(&record);
    if (FAILED(hr)) return hr;
  }
  hr = contacts->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (FAILED(hr)) return hr;
  const DWORD* begin = mode == 1 ? std::begin(kNewContactFields) : std::begin(kOtherContactFields);
  const DWORD* end = mode == 1 ? std::end(kNewContactFields) : std::end(kOtherContactFields);
  bool written = false;
  for (DWORD i = 0; i < count; ++i) {
    if (std::find(begin, end, pairs[i].dwField) == end) continue;
    const WCHAR* text = pairs[i].pszText;
    // Non-empty text is written, and null or empty text removes the field if it is present. Only a
    // write sets written, so a save that only removed fields is not flushed.
    if (text && text[0]) {
      hr = contacts->SetFieldString(pairs[i].dwField, text, DWORD(platform::WStrLen(text)));
      if (FAILED(hr)) return hr;
      written = true;
    } else if (contacts->HasField(pairs[i].dwField)) {
      contacts->RemoveField(pairs[i].dwField);
    }
  }
  INT flags = 0;
  // Existing flags are kept: flags 4 saved in mode 1 become 5.
  if (contacts->HasField(RECORD_FLAGS)) {
    hr = contacts->GetInt(RECORD_FLAGS, &flags);
    if (FAILED(hr)) return hr;
  }
  hr = contacts->SetInt(RECORD_FLAGS, flags | INT(mode));
  if (FAILED(hr)) return hr;
  // The record is indexed again so its new numbers resolve. A number already held by another
  // record still points to that record.
  const HRESULT indexed = IndexContactRecord(contacts, record);
  if (FAILED(indexed)) return indexed;
  if (written) contacts->Flush();
  if (m_pSink) {
    m_pSink->PostRefresh(0);
    m_pSink->UpdateAllViews(DOC_HINT_CONTACT);
  }
  return indexed;
}
