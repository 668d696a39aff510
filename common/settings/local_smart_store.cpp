/*
 * Forwards every ISmartStore call to the store given to Attach, holding one reference until it is
 * replaced or this object is destroyed. Without a store, HRESULT methods answer E_UNEXPECTED and
 * BOOL methods answer 0. The text getters go through CopyText and CopyItem. These first ask for
 * the length only, replace the caller's array with new[] when it is too small, and then read into
 * it. Because the old array is freed with delete[], the caller's arrays must come from new[].
 */
#include "common/settings/local_smart_store.h"

#include <new>

namespace {

// One text read of the attached store: `ask` runs the store's operation on (buffer, capacity).
// The store is asked first for the length only, then into an array of this module that
// holds the text and its terminator; the caller's array is kept when it is large enough.
// An array pointer that is null has no capacity, whatever the capacity says.
template <class Ask>
HRESULT CopyText(Ask ask, LPWSTR* buffer, DWORD* capacity) {
  // At least one of the pointers is needed: capacity alone asks for the length only.
  if (!buffer && !capacity) return E_INVALIDARG;
  // With a null capacity, the caller's array counts as empty and is always replaced when the text
  // is not empty.
  DWORD have = (capacity && buffer && *buffer) ? *capacity : 0;
  DWORD length = 0;
  HRESULT hr = ask(nullptr, &length);
  if (FAILED(hr)) return hr;
  // Here capacity is non-null, because both-null returned above; it receives the length without
  // its terminator.
  if (!buffer) {
    *capacity = length;
    return hr;
  }
  if (length == 0) {
    // An empty text writes only a terminator, and only into an array that has room; a null array
    // stays null.
    if (have >= 1) (*buffer)[0] = 0;
    if (capacity) *capacity = 0;
    return hr;
  }
  // Example: length 5 with capacity 4 needs 6 WCHARs, so a new array of 6 replaces the old one and
  // `have` becomes 6.
  if (have < length + 1) {
    // Allocated before the caller's array is freed, so a replaced array is always
    // another one than the caller's.
    LPWSTR fresh = new (std::nothrow) WCHAR[size_t(length) + 1];
    if (!fresh) return E_OUTOFMEMORY;
    delete[] *buffer;
    *buffer = fresh;
    have = length + 1;
  }
  LPWSTR passed = *buffer;
  DWORD got = have;
  hr = ask(buffer, &got);
  if (FAILED(hr)) return hr;
  // A store that swaps the array fails the call, since the array in *buffer is the one the caller
  // frees.
  if (*buffer != passed) return E_FAIL;
  // The terminator goes after the characters read: got 5 of have 6 sets buffer[5] to 0.
  if (got < have) (*buffer)[got] = 0;
  // Reports characters read, not the array size.
  if (capacity) *capacity = got;
  return hr;
}

// The same for the item enumeration, which answers 1 or 0 and turns every failure into 0;
// an empty item still gets an array with its terminator.
template <class Ask>
BOOL CopyItem(Ask ask, LPWSTR* buffer, DWORD* capacity) {
  DWORD have = (capacity && buffer && *buffer) ? *capacity : 0;
  DWORD length = 0;
  // Any store failure, including end of enumeration, becomes 0.
  if (!ask(nullptr, &length)) return 0;
  if (!buffer) {
    // Unlike CopyText, both pointers null is accepted and just answers 1.
    if (capacity) *capacity = length;
    return 1;
  }
  if (have < length + 1) {
    LPWSTR fresh = new (std::nothrow) WCHAR[size_t(length) + 1];
    if (!fresh) return 0;
    delete[] *buffer;
    *buffer = fresh;
    have = length + 1;
  }
  LPWSTR passed = *buffer;
  DWORD got = have;
  // A read that fills the whole array leaves no room for the terminator, so the item is refused.
  if (!ask(buffer, &got) || *buffer != passed || got >= have) return 0;
  (*buffer)[got] = 0;
  if (capacity) *capacity = got;
  return 1;
}

}  // namespace

CLocalSmartStore::~CLocalSmartStore() {
  // Releases the one reference Attach took.
  if (m_pStore) m_pStore->Release();
}

HRESULT CLocalSmartStore::Attach(ISmartStore* store) {
  if (!store) return E_INVALIDARG;
  // AddRef comes before Release so that attaching the store already held cannot free it in
  // between.
  store->AddRef();
  if (m_pStore) m_pStore->Release();
  m_pStore = store;
  return S_OK;
}

// Every forwarding method below follows this pattern: the store's answer is passed on unchanged,
// or E_UNEXPECTED or 0 when none is attached.
HRESULT CLocalSmartStore::SetLanguage(LCID lcid) { return m_pStore ? m_pStore->SetLanguage(lcid) : E_UNEXPECTED; }

BOOL CLocalSmartStore::HasValue(DWORD id, LPCWSTR parent) { return m_pStore ? m_pStore->HasValue(id, parent) : 0; }

HRESULT CLocalSmartStore::GetValue(DWORD id, LPCWSTR parent, VARIANT* value) {
  return m_pStore ? m_pStore->GetValue(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) {
  if (!m_pStore) return E_UNEXPECTED;
  return CopyText([&](LPWSTR* b, DWORD* c) { return m_pStore->GetString(id, parent, b, c); }, buffer, capacity);
}

HRESULT CLocalSmartStore::GetDouble(DWORD id, LPCWSTR parent, double* value) {
  return m_pStore ? m_pStore->GetDouble(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetInt(DWORD id, LPCWSTR parent, INT* value) {
  return m_pStore ? m_pStore->GetInt(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetUInt(DWORD id, LPCWSTR parent, UINT* value) {
  return m_pStore ? m_pStore->GetUInt(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) {
  return m_pStore ? m_pStore->GetTime(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) {
  return m_pStore ? m_pStore->SetValue(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetString(DWORD id, LPCWSTR parent, LPCWSTR value) {
  return m_pStore ? m_pStore->SetString(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetDouble(DWORD id, LPCWSTR parent, double value) {
  return m_pStore ? m_pStore->SetDouble(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetInt(DWORD id, LPCWSTR parent, INT value) {
  return m_pStore ? m_pStore->SetInt(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetUInt(DWORD id, LPCWSTR parent, UINT value) {
  return m_pStore ? m_pStore->SetUInt(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) {
  return m_pStore ? m_pStore->SetTime(id, parent, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) {
  return m_pStore ? m_pStore->AddItem(id, parent, key) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) {
  if (!m_pStore) return E_UNEXPECTED;
  return CopyText([&](LPWSTR* b, DWORD* c) { return m_pStore->GetItemPath(id, parent, key, b, c); }, buffer,
                  capacity);
}

BOOL CLocalSmartStore::HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) {
  return m_pStore ? m_pStore->HasItem(id, parent, key) : 0;
}

HRESULT CLocalSmartStore::GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) {
  return m_pStore ? m_pStore->GetValueAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) {
  if (!m_pStore) return E_UNEXPECTED;
  return CopyText([&](LPWSTR* b, DWORD* c) { return m_pStore->GetStringAt(id, parent, key, b, c); }, buffer,
                  capacity);
}

HRESULT CLocalSmartStore::GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) {
  return m_pStore ? m_pStore->GetDoubleAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) {
  return m_pStore ? m_pStore->GetIntAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) {
  return m_pStore ? m_pStore->GetUIntAt(id, parent, key, value) : E_UNEXPECTED;
}

BOOL CLocalSmartStore::GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) {
  // This slot answers 1 or 0, so no store is 0 rather than a failure code that reads as true.
  return m_pStore ? m_pStore->GetTimeAt(id, parent, key, value) : 0;
}

HRESULT CLocalSmartStore::SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) {
  return m_pStore ? m_pStore->SetValueAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) {
  return m_pStore ? m_pStore->SetStringAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) {
  return m_pStore ? m_pStore->SetDoubleAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) {
  return m_pStore ? m_pStore->SetIntAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) {
  return m_pStore ? m_pStore->SetUIntAt(id, parent, key, value) : E_UNEXPECTED;
}

HRESULT CLocalSmartStore::SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) {
  return m_pStore ? m_pStore->SetTimeAt(id, parent, key, value) : E_UNEXPECTED;
}

BOOL CLocalSmartStore::GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) {
  if (!m_pStore) return 0;
  return CopyItem([&](LPWSTR* b, DWORD* c) { return m_pStore->GetFirstItem(id, parent, b, c); }, buffer, capacity);
}

BOOL CLocalSmartStore::GetNextItem(LPWSTR* buffer, DWORD* capacity) {
  if (!m_pStore) return 0;
  return CopyItem([&](LPWSTR* b, DWORD* c) { return m_pStore->GetNextItem(b, c); }, buffer, capacity);
}

BOOL CLocalSmartStore::RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) {
  // Any nonzero answer from the store becomes 1.
  return (m_pStore && m_pStore->RemoveItem(id, parent, key)) ? 1 : 0;
}

// Writing the settings out is left entirely to the attached store.
HRESULT CLocalSmartStore::Save() { return m_pStore ? m_pStore->Save() : E_UNEXPECTED; }
