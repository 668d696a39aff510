// Find filters: IKeyFilter decides whether a key (a text) matches what the user typed
// into a find box. CKeyFilter is the empty base that lets everything through;
// CContactKeyFilter understands phone numbers and knows which contact each stored mobile,
// work and home number belongs to, so that a contact's number finds all its numbers.
#pragma once

#include <memory>

#include "common/db/database_readonly.h"
#include "common/keys/hash_key_store.h"
#include "common/keys/key.h"
#include "common/vocabulary/record_fields.h"

inline constexpr IID IID_IKeyFilter = platform::MakeGuid("{B16B7D51-EB96-4D52-B0CE-42E2E1C4A643}");

// Find modes of a filter.
enum : int {
  KEY_FILTER_NONE = 0,    // no text
  KEY_FILTER_PHONE = 1,   // a phone number, country prefix taken away
  KEY_FILTER_LETTERS = 2, // ASCII letters only
  KEY_FILTER_OTHER = 3,
};

struct IKeyFilter : IUnknown {
  virtual HRESULT SetFilterKey(IKey* key, DWORD reserved) = 0;
  // A new string key (one reference) with the find text, or null when inactive.
  virtual IKey* GetFilterKey() = 0;
  virtual BOOL IsActive() = 0;
  virtual int GetMode() = 0;
  // The number index's entry for a key: see CHashKeyStore::LookUp.
  virtual BOOL LookUp(IKey* key, DWORD reserved, void* value, DWORD* size) = 0;
  virtual HRESULT Clear() = 0;
  // 0 when the key matches, non-zero when it does not.
  virtual int Match(IKey* key) = 0;
  virtual ~IKeyFilter() = default;
};

class CKeyFilter : public IKeyFilter {
 public:
  CKeyFilter() = default;
  ~CKeyFilter() override = default;
  CKeyFilter(const CKeyFilter&) = delete;
  CKeyFilter& operator=(const CKeyFilter&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SetFilterKey(IKey*, DWORD) override { return E_NOTIMPL; }
  IKey* GetFilterKey() override { return nullptr; }
  BOOL IsActive() override { return FALSE; }
  int GetMode() override { return KEY_FILTER_NONE; }
  BOOL LookUp(IKey*, DWORD, void*, DWORD*) override { return FALSE; }
  HRESULT Clear() override { return E_NOTIMPL; }
  int Match(IKey*) override { return 0; }

 private:
  platform::RefCount m_cRef;
};

class CContactKeyFilter : public CKeyFilter {
 public:
  // Contact fields whose numbers are indexed, in the order they are read.
  static constexpr RECORD_FIELD kNumberFields[] = {CONTACT_FIELD_MOBILE, CONTACT_FIELD_WORK,
                                                   CONTACT_FIELD_HOME};  // mobile, work, home

  CContactKeyFilter() = default;
  ~CContactKeyFilter() override = default;

  // Drops the find text and indexes every unmarked contact's numbers in the "+86" form to
  // the contact's record index; the first contact with a number keeps it. E_INVALIDARG
  // for null; E_OUTOFMEMORY; E_FAIL when an insert fails; a failure to move to a record.
  HRESULT Initialize(IDataBaseReadOnly* contacts);
  // Initialize in steps, for a filter built apart from the one in use: Begin with the
  // expected record count (it drops the find text and every number), then AddRecord for
  // each record in order; same answers. E_UNEXPECTED for AddRecord before Begin.
  HRESULT Begin(DWORD count);
  HRESULT AddRecord(IDataBaseReadOnly* contacts, DWORD record);
  // Entries in the number store's longest chain; 0 before Initialize.
  DWORD LongestChain() const { return m_numbers ? m_numbers->LongestChain() : 0; }

  // E_INVALIDARG for null, E_FAIL for a key that is not a string key, E_UNEXPECTED before
  // Initialize. An empty text clears the filter.
  HRESULT SetFilterKey(IKey* key, DWORD reserved) override;
  IKey* GetFilterKey() override;
  BOOL IsActive() override { return m_pszText ? TRUE : FALSE; }
  int GetMode() override { return m_nMode; }
  BOOL LookUp(IKey* key, DWORD reserved, void* value, DWORD* size) override;
  HRESULT Clear() override;
  int Match(IKey* key) override;

 private:
  platform::ComPtr<CHashKeyStore> m_numbers;
  std::unique_ptr<WCHAR[]> m_pszText;  // lower-cased find text, terminated
  DWORD m_cchText = 0;
  LONG m_nContact = -1;  // the contact whose number the find text is, or -1
  int m_nMode = KEY_FILTER_NONE;
};
