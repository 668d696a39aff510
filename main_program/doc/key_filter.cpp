/*
 * Gives CKeyFilter its COM reference counting and lets CContactKeyFilter match keys against typed
 * text. Initialize, or Begin followed by AddRecord for each record, builds a hash store that maps
 * each contact's normalized numbers to the first record holding them. SetFilterKey then classifies
 * the typed text. Match returns 0 for a hit and 1 otherwise. For phone-like text, a key also hits
 * when the store maps it to the same contact as the typed number.
 */
#include "main_program/doc/key_filter.h"

#include <algorithm>
#include <new>
#include <string>

#include "account/phone_text.h"
#include "common/keys/hash_table_size.h"
#include "common/settings/out_text.h"
#include "main_program/doc/text_helpers.h"
#include "platform/base/wstr.h"

namespace {

// The capacity a stored number is brought into the "+86" form in.
constexpr DWORD kNumberCapacity = 260;

// GetSize is in bytes and is halved to UTF-16 units; null data gives an empty view.
std::u16string_view KeyText(IKey* key) {
  const WCHAR* text = static_cast<const WCHAR*>(key->GetData());
  return text ? std::u16string_view(text, key->GetSize() / 2) : std::u16string_view();
}

bool IsStringKey(IKey* key) { return key && key->GetType() == KEY_TYPE_STRING; }

}  // namespace

HRESULT CKeyFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IKeyFilter) {
    *out = static_cast<IKeyFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CKeyFilter::AddRef() { return m_cRef.Increment(); }

// The object is deleted at zero, so nothing may touch it after its final Release.
ULONG CKeyFilter::Release() {
  const ULONG count = m_cRef.Decrement();
  if (count == 0) delete this;
  return count;
}

HRESULT CContactKeyFilter::Initialize(IDataBaseReadOnly* contacts) {
  if (!contacts) return E_INVALIDARG;
  const DWORD count = contacts->GetRecordCount();
  HRESULT hr = Begin(count);
  // Stops at the first failing record.
  for (DWORD record = 0; SUCCEEDED(hr) && record < count; ++record) hr = AddRecord(contacts, record);
  // A failed build answers no number.
  if (FAILED(hr)) m_numbers.Reset();
  return hr;
}

HRESULT CContactKeyFilter::Begin(DWORD count) {
  // Drops any previous store and filter text, so every build starts fresh.
  m_numbers.Reset();
  Clear();
  auto store = platform::ComPtr<CHashKeyStore>::Attach(new (std::nothrow) CHashKeyStore);
  if (!store) return E_OUTOFMEMORY;
  // In memory only, each number once: the mixed hash, since the pair sums crowd numbers
  // into a few thousand buckets.
  const HRESULT hr = store->InitData(HashStringKeyMixed, LONG(NextPrime(count * 3)), 1, 2, nullptr, nullptr);
  // An E_INVALIDARG from InitData is reported as E_OUTOFMEMORY.
  if (FAILED(hr)) return hr == E_INVALIDARG ? E_OUTOFMEMORY : hr;
  m_numbers = std::move(store);
  return S_OK;
}

HRESULT CContactKeyFilter::AddRecord(IDataBaseReadOnly* contacts, DWORD record) {
  if (!contacts) return E_INVALIDARG;
  if (!m_numbers) return E_UNEXPECTED;
  HRESULT hr = contacts->MoveTo(0, LONG(record));
  if (FAILED(hr)) return hr;
  // A record for which IsRecordMarked is true adds no numbers.
  if (contacts->IsRecordMarked()) return S_OK;
  for (RECORD_FIELD field : kNumberFields) {
    OutText text;
    if (FAILED(contacts->GetFieldString(field, &text.pszText, &text.cchText)) || text.cchText == 0) continue;
    // The buffer is at least kNumberCapacity units and four units longer than the text, and
    // zero-filled so the copied text ends in a terminator.
    std::unique_ptr<WCHAR[]> number(new (std::nothrow) WCHAR[std::max(kNumberCapacity, text.cchText + 4)]());
    if (!number) return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(number.get(), text.pszText, text.cchText);
    const DWORD length = NormalizePhoneNumber(text.cchText, number.get(), kNumberCapacity, TRUE);
    // The store keeps a reference to each key it holds: every entry gets its own.
    auto key = platform::ComPtr<CStringKey>::Attach(new (std::nothrow) CStringKey);
    if (!key) return E_OUTOFMEMORY;
    hr = key->SetData(number.get(), length * sizeof(WCHAR));
    if (FAILED(hr)) return hr;
    // When two contacts share a number, the earlier record keeps it.
    if (m_numbers->LookUp(key.Get(), 0, nullptr, nullptr, nullptr)) continue;
    // The record index itself is stored as the value.
    if (!m_numbers->Insert(key.Get(), reinterpret_cast<const void*>(uintptr_t(record)), sizeof(DWORD))) return E_FAIL;
  }
  return S_OK;
}

HRESULT CContactKeyFilter::SetFilterKey(IKey* key, DWORD) {
  if (!key) return E_INVALIDARG;
  if (!IsStringKey(key)) return E_FAIL;
  if (!m_numbers) return E_UNEXPECTED;
  const std::u16string_view typed = KeyText(key);
  // Empty text clears the filter instead of storing it.
  if (typed.empty()) return Clear();
  std::unique_ptr<WCHAR[]> text(new (std::nothrow) WCHAR[typed.size() + 1]);
  if (!text) return E_OUTOFMEMORY;
  // The text is lowered before classification, so the kept text is lower case.
  for (size_t i = 0; i < typed.size(); ++i) text[i] = platform::FoldLower(typed[i]);
  DWORD length = DWORD(typed.size());
  text[length] = 0;
  int mode;
  if (IsPhoneNumber(length, text.get())) {
    mode = KEY_FILTER_PHONE;
    // The number is normalized in place, within the typed length plus its terminator.
    length = NormalizePhoneNumber(length, text.get(), length + 1, FALSE);
    text[length] = 0;
  } else {
    mode = IsAlphaText(length, text.get()) ? KEY_FILTER_LETTERS : KEY_FILTER_OTHER;
  }
  m_pszText = std::move(text);
  m_cchText = length;
  m_nMode = mode;
  m_nContact = -1;
  if (mode == KEY_FILTER_PHONE) {
    // The number as typed, prefix and all: the index holds the "+86" form.
    uintptr_t contact = 0;
    if (m_numbers->LookUp(key, 0, &contact, nullptr, nullptr)) m_nContact = LONG(contact);
  }
  return S_OK;
}

IKey* CContactKeyFilter::GetFilterKey() {
  if (!m_pszText) return nullptr;
  // The caller owns the returned key's reference; on failure the key is released here.
  auto* key = new (std::nothrow) CStringKey;
  if (!key) return nullptr;
  if (FAILED(key->SetData(m_pszText.get(), m_cchText * sizeof(WCHAR)))) {
    key->Release();
    return nullptr;
  }
  return key;
}

BOOL CContactKeyFilter::LookUp(IKey* key, DWORD reserved, void* value, DWORD* size) {
  if (!m_numbers || !key) return FALSE;
  return m_numbers->LookUp(key, reserved, value, size, nullptr) ? TRUE : FALSE;
}

HRESULT CContactKeyFilter::Clear() {
  m_pszText.reset();
  m_cchText = 0;
  m_nContact = -1;
  m_nMode = KEY_FILTER_NONE;
  return S_OK;
}

int CContactKeyFilter::Match(IKey* key) {
  // Returns 1, no hit, when no filter text is set or the key is not a string.
  if (!m_pszText || !IsStringKey(key)) return 1;
  if (m_nMode == KEY_FILTER_PHONE && m_numbers) {
    uintptr_t contact = 0;
    // A key that the store maps to the typed number's contact hits even when its text differs.
    if (m_numbers->LookUp(key, 0, &contact, nullptr, nullptr) && LONG(contact) == m_nContact) return 0;
  }
  // Only the key's ASCII letters are lowered here, whereas the typed text was folded.
  const std::u16string text = platform::ToLowerAscii(KeyText(key));
  const std::u16string_view find(m_pszText.get(), m_cchText);
  // Example: the filter "ann" hits "Anna" (lowered to "anna") as a substring, but not "an", which
  // is shorter. Keys of equal length must match exactly.
  if (text.size() == find.size()) return text == find ? 0 : 1;
  if (text.size() > find.size()) return text.find(find) != std::u16string::npos ? 0 : 1;
  return 1;
}
