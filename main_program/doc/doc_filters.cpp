/*
 * Implements the find filter, the time filter and the per-load record filter over SMS and call-log
 * records. Setters change state under the views' lock and call the sink only after that lock is
 * released, and only when something changed. Readers take a snapshot of the key filter through
 * KeyFilter, under its own mutex. FilterRecord applies the time filter first, then the find
 * filter. For both, 0 means the record is shown and non-zero means it is filtered out.
 */
#include "main_program/doc/doc_filters.h"

#include <new>
#include <utility>

#include "account/phone_text.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/doc/calendar.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

// The starting size in characters of each of the four zeroed buffers InitRecordFilter allocates;
// the size is stored next to each buffer.
constexpr DWORD kFilterBufferCapacity = 260;

// x later than y, to the second.
bool Later(const SYSTEMTIME& x, const SYSTEMTIME& y) { return CompareSystemTime(&y, &x) > 0; }

}  // namespace

HRESULT CDocFilters::SetFindText(const WCHAR* text) {
  HRESULT hr = S_OK;
  bool changed = false;
  {
    platform::AutoLock views(m_viewsLock);
    // The key filter is built lazily on first use; if building fails, no find text can be set.
    if (!m_pKeyFilter) BuildKeyFilter();
    if (!m_pKeyFilter) return E_UNEXPECTED;
    // The previous key is kept so the new one can be compared with it; Attach takes the reference
    // GetFilterKey returns.
    auto previous = ComPtr<IKey>::Attach(m_pKeyFilter->GetFilterKey());
    if (text && text[0]) {
      ComPtr<CStringKey> key = CDocContacts::MakeKey(text, DWORD(platform::WStrLen(text)));
      if (!key) return E_OUTOFMEMORY;
      hr = m_pKeyFilter->SetFilterKey(key.Get(), 0);
      // This is a change only when setting succeeded and the key differs, so setting the same text
      // twice sends one hint.
      changed = SUCCEEDED(hr) && (!previous || previous->Compare(key.Get(), 0) != 0);
    } else {
      m_pKeyFilter->Clear();
      // Clearing counts as a change only when a key was set.
      changed = bool(previous);
    }
  }
  if (changed && m_pSink) m_pSink->UpdateAllViews(DOC_HINT_FILTER);
  return hr;
}

BOOL CDocFilters::IsFindActive() {
  const ComPtr<CContactKeyFilter> filter = KeyFilter();
  return filter && filter->IsActive() ? TRUE : FALSE;
}

int CDocFilters::MatchFindText(const WCHAR* text, DWORD length) {
  const ComPtr<CContactKeyFilter> filter = KeyFilter();
  // A null text with a non-zero length counts as no match; a null text with length 0 is matched as
  // the empty string.
  if (!filter || !filter->IsActive() || (!text && length)) return 1;
  ComPtr<CStringKey> key = CDocContacts::MakeKey(text ? text : u"", length);
  return key ? filter->Match(key.Get()) : 1;
}

std::u16string CDocFilters::GetFindText() {
  const ComPtr<CContactKeyFilter> filter = KeyFilter();
  if (!filter || !filter->IsActive()) return {};
  auto key = ComPtr<IKey>::Attach(filter->GetFilterKey());
  const auto* text = key ? static_cast<const WCHAR*>(key->GetData()) : nullptr;
  return text ? std::u16string(text) : std::u16string();
}

BOOL CDocFilters::GetTimeFilter(SYSTEMTIME* start, SYSTEMTIME* end) const {
  if (start) *start = m_stFilterStart;
  if (end) *end = m_stFilterEnd;
  return m_bTimeFilter;
}

BOOL CDocFilters::IsFilterActive() { return m_bTimeFilter || IsFindActive() ? TRUE : FALSE; }

// A bound whose wYear is 0 is ignored, not cleared. A new start alone that is later than the
// stored end returns 1, and a new end alone that is earlier than the stored start returns 2. The
// check is skipped when both bounds are given together.
int CDocFilters::SetTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end) {
  bool changed = false;
  {
    platform::AutoLock views(m_viewsLock);
    if (start && start->wYear) {
      if (m_stFilterEnd.wYear && !end && Later(*start, m_stFilterEnd)) return 1;
      changed |= CompareSystemTime(start, &m_stFilterStart) != 0;
      m_stFilterStart = *start;
      m_bTimeFilter = TRUE;
    }
    if (end && end->wYear) {
      if (m_stFilterStart.wYear && !start && Later(m_stFilterStart, *end)) return 2;
      changed |= CompareSystemTime(end, &m_stFilterEnd) != 0;
      m_stFilterEnd = *end;
      m_bTimeFilter = TRUE;
    }
  }
  if (changed && m_pSink) m_pSink->UpdateAllViews(DOC_HINT_FILTER);
  return 0;
}

void CDocFilters::ClearTimeFilter() {
  bool wasSet = false;
  {
    platform::AutoLock views(m_viewsLock);
    // The hint depends on whether either date was set, not on m_bTimeFilter.
    wasSet = m_stFilterStart.wYear || m_stFilterEnd.wYear;
    m_stFilterStart = SYSTEMTIME{};
    m_stFilterEnd = SYSTEMTIME{};
    m_bTimeFilter = FALSE;
  }
  if (wasSet && m_pSink) m_pSink->UpdateAllViews(DOC_HINT_FILTER);
}

int CDocFilters::IsOutsideTimeFilter(const SYSTEMTIME* time) const {
  // A missing time counts as outside; an unset bound leaves that side open.
  if (!time) return 1;
  if (m_stFilterStart.wYear && Later(m_stFilterStart, *time)) return 1;
  if (m_stFilterEnd.wYear && Later(*time, m_stFilterEnd)) return 1;
  return 0;
}

HRESULT CDocFilters::InitRecordFilter(RecordFilter* filter, DWORD type) {
  if (!filter || (type != DOC_SOURCE_SMS && type != DOC_SOURCE_CALL_LOG)) return E_INVALIDARG;
  *filter = RecordFilter{};
  // May be null; MatchRecordNumber then reports no match for name look-ups. FreeRecordFilter
  // releases it.
  filter->pContacts = m_storage.OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT);
  for (auto [buffer, capacity] :
       {std::pair{&filter->pszNumber, &filter->cchNumber}, std::pair{&filter->pszFamily, &filter->cchFamily},
        std::pair{&filter->pszGiven, &filter->cchGiven}, std::pair{&filter->pszText, &filter->cchText}}) {
    *buffer = new (std::nothrow) WCHAR[kFilterBufferCapacity]();
    if (!*buffer) {
      // The struct was zeroed first, so the buffers not yet allocated are null when freed.
      FreeRecordFilter(filter);
      return E_OUTOFMEMORY;
    }
    *capacity = kFilterBufferCapacity;
  }
  if (type == DOC_SOURCE_SMS) {
    filter->dwNumberField = SMS_FIELD_NUMBER;
    filter->dwTimeField = SMS_FIELD_TIME;
    filter->dwFolderField = SMS_FIELD_FOLDER;
    filter->dwTextField = SMS_FIELD_TEXT;
  } else {
    filter->dwNumberField = CALL_FIELD_NUMBER;
    filter->dwTimeField = CALL_FIELD_TIME;
    filter->dwFolderField = CALL_FIELD_FOLDER;
    // Call-log records have no text field; FilterRecord then skips the text match.
    filter->dwTextField = RECORD_FIELD();
  }
  return S_OK;
}

void CDocFilters::FreeRecordFilter(RecordFilter* filter) {
  if (!filter) return;
  if (filter->pContacts) filter->pContacts->Release();
  delete[] filter->pszNumber;
  delete[] filter->pszFamily;
  delete[] filter->pszGiven;
  delete[] filter->pszText;
  *filter = RecordFilter{};
}

int CDocFilters::FilterRecord(IDataBaseReadOnly* database, RecordFilter* filter) {
  if (!database || !filter) return 0;
  int result = 0;
  // A record whose time cannot be read or converted is never excluded by the time filter.
  if (filter->dwTimeField && m_bTimeFilter) {
    INT64 milliseconds = 0;
    SYSTEMTIME time{};
    if (SUCCEEDED(database->GetInt64(filter->dwTimeField, &milliseconds)) &&
        MillisecondsToLocalTime(&time, milliseconds) && IsOutsideTimeFilter(&time))
      return 1;
  }
  if (IsFindActive()) {
    result = MatchRecordNumber(filter, database);
    // If the number or contact name did not match, the text is tried. An SMS passes when its
    // number, name or text matches.
    if (result != 0 && filter->dwTextField) {
      const LONG length = CDocContacts::ReadInto(database, filter->dwTextField, &filter->pszText, &filter->cchText);
      // A failed read (a negative length) keeps the result from the number.
      if (length >= 0) {
        ComPtr<CStringKey> key = CDocContacts::MakeKey(filter->pszText, DWORD(length));
        if (key) result = m_pKeyFilter->Match(key.Get());
      }
    }
  }
  return result;
}

int CDocFilters::MatchRecordNumber(RecordFilter* filter, IDataBaseReadOnly* database) {
  if (!filter || !database || !m_pKeyFilter) return 1;
  LONG read = CDocContacts::ReadInto(database, filter->dwNumberField, &filter->pszNumber, &filter->cchNumber);
  if (read < 0) return 1;
  DWORD length = DWORD(read);
  // The buffer holds at least kNumberCapacity characters: the prefix goes in only when it fits there.
  if (filter->cchNumber >= CDocContacts::kNumberCapacity)
    length = NormalizePhoneNumber(length, filter->pszNumber, CDocContacts::kNumberCapacity, TRUE);
  // In phone mode the number itself is matched; otherwise the contact's family and given names are
  // joined with no separator and matched.
  if (m_pKeyFilter->GetMode() == KEY_FILTER_PHONE) {
    ComPtr<CStringKey> key = CDocContacts::MakeKey(filter->pszNumber, length);
    return key ? m_pKeyFilter->Match(key.Get()) : 1;
  }
  if (!filter->pContacts) return 1;
  if (!m_contacts.LookupName(filter->pszNumber, length, filter->pContacts, &filter->pszFamily, &filter->cchFamily,
                             &filter->pszGiven, &filter->cchGiven))
    return 1;
  std::u16string name = filter->pszFamily ? filter->pszFamily : u"";
  name += filter->pszGiven ? filter->pszGiven : u"";
  ComPtr<CStringKey> key = CDocContacts::MakeKey(name.c_str(), DWORD(name.size()));
  return key ? m_pKeyFilter->Match(key.Get()) : 1;
}

HRESULT CDocFilters::RebuildKeyFilter() {
  m_viewsLock.AssertHeld();
  return BuildKeyFilter();
}

HRESULT CDocFilters::BuildKeyFilter() {
  // The filter in use is dropped first, so if building fails, no find is active.
  SetKeyFilter(nullptr);
  auto contacts = ComPtr<CLocalDataBase>::Attach(m_storage.OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  if (!contacts) return E_FAIL;
  auto filter = ComPtr<CContactKeyFilter>::Attach(new (std::nothrow) CContactKeyFilter);
  if (!filter) return E_OUTOFMEMORY;
  HRESULT hr = filter->Initialize(contacts.Get());
  // Only a filter whose Initialize succeeded is put in use.
  if (SUCCEEDED(hr)) SetKeyFilter(std::move(filter));
  return hr;
}

ComPtr<CContactKeyFilter> CDocFilters::KeyFilter() {
  std::lock_guard<std::mutex> guard(m_keyFilterLock);
  return m_pKeyFilter;
}

ComPtr<CContactKeyFilter> CDocFilters::SetKeyFilter(ComPtr<CContactKeyFilter> filter) {
  std::lock_guard<std::mutex> guard(m_keyFilterLock);
  // After Swap, `filter` holds the replaced pointer, which is returned to the caller.
  m_pKeyFilter.Swap(filter);
  return filter;
}

void CDocFilters::Reset() {
  // Takes neither lock for the dates and sends no hint.
  SetKeyFilter(nullptr);
  m_stFilterStart = SYSTEMTIME{};
  m_stFilterEnd = SYSTEMTIME{};
  m_bTimeFilter = FALSE;
}
