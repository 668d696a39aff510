// CDocFilters: the filters the data views apply to the SMS and call-log records: the find
// filter (the find text, matched against numbers, contact names and texts by the contact
// key filter) and the time filter (a start and an end date, each optional), and the
// record filter that applies both to one record.
//
// Threads and locks: the views' lock, then the storage's read lock. The views' loader
// thread filters records under both; the document rebuilds the key filter on the GUI
// thread under both (RebuildKeyFilter asserts the views' lock), or builds one apart on a
// worker and swaps it in under the views' lock (SetKeyFilter). The GUI thread changes the
// find text and the time filter under the views' lock, so that a load in progress never
// reads a filter being replaced, and tells the views after releasing it. The filter pointer
// is replaced and read without the views' lock under a lock of its own, a leaf (the GUI
// thread asks whether a find is active while it may hold the storage lock).
#pragma once

#include <mutex>
#include <string>

#include "main_program/doc/doc_account_storage.h"
#include "main_program/doc/doc_contacts.h"
#include "main_program/doc/key_filter.h"
#include "main_program/doc/vantyx_doc_sink.h"
#include "platform/sync/critical_section.h"

// The context of one load of an SMS or call-log view (InitRecordFilter / FreeRecordFilter).
struct RecordFilter {
  CLocalDataBase* pContacts = nullptr;
  WCHAR* pszNumber = nullptr;
  DWORD cchNumber = 0;
  WCHAR* pszFamily = nullptr;
  DWORD cchFamily = 0;
  WCHAR* pszGiven = nullptr;
  DWORD cchGiven = 0;
  RECORD_FIELD dwNumberField;
  WCHAR* pszText = nullptr;
  DWORD cchText = 0;
  RECORD_FIELD dwTimeField;
  RECORD_FIELD dwFolderField;
  RECORD_FIELD dwTextField;
};

class CDocFilters {
 public:
  // `sink`, `storage`, `contacts` and `viewsLock` outlive the filters.
  CDocFilters(IVantyxDocSink* sink, CDocAccountStorage& storage, CDocContacts& contacts,
              platform::CriticalSection& viewsLock)
      : m_pSink(sink), m_storage(storage), m_contacts(contacts), m_viewsLock(viewsLock) {}
  CDocFilters(const CDocFilters&) = delete;
  CDocFilters& operator=(const CDocFilters&) = delete;

  // The find filter. A changed find text sends DOC_HINT_FILTER.
  HRESULT SetFindText(const WCHAR* text);
  BOOL IsFindActive();
  // 0 when `text` matches; non-zero without a find text.
  int MatchFindText(const WCHAR* text, DWORD length);
  // The find text while a search is active, else empty.
  std::u16string GetFindText();
  BOOL IsFilterActive();

  // The time filter. A changed date sends DOC_HINT_FILTER.
  BOOL GetTimeFilter(SYSTEMTIME* start, SYSTEMTIME* end) const;
  int SetTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end);
  void ClearTimeFilter();
  int IsOutsideTimeFilter(const SYSTEMTIME* time) const;

  // The record filter of one load.
  HRESULT InitRecordFilter(RecordFilter* filter, DWORD type);
  void FreeRecordFilter(RecordFilter* filter);
  int FilterRecord(IDataBaseReadOnly* database, RecordFilter* filter);
  int MatchRecordNumber(RecordFilter* filter, IDataBaseReadOnly* database);

  // The document's rebuild after a bind, under `viewsLock` (held by the caller) and the
  // storage's read lock.
  HRESULT RebuildKeyFilter();
  // A new key filter over the account's contacts, without a find text.
  HRESULT BuildKeyFilter();
  // Puts `filter` in use (under the views' lock); returns the one it replaces, for the
  // caller to let go of outside the views' lock.
  platform::ComPtr<CContactKeyFilter> SetKeyFilter(platform::ComPtr<CContactKeyFilter> filter);
  void Reset();

 private:
  platform::ComPtr<CContactKeyFilter> KeyFilter();

  IVantyxDocSink* m_pSink;
  CDocAccountStorage& m_storage;
  CDocContacts& m_contacts;
  platform::CriticalSection& m_viewsLock;
  std::mutex m_keyFilterLock;
  platform::ComPtr<CContactKeyFilter> m_pKeyFilter;
  SYSTEMTIME m_stFilterStart{};
  SYSTEMTIME m_stFilterEnd{};
  BOOL m_bTimeFilter = FALSE;
};
