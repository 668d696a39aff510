/*
 * Implements the key classes behind IKey. CKey holds a reference count and deletes the object on
 * the last Release. One template supplies the fixed-size number keys, instantiated once per type
 * code. String and binary keys own copies of their data, while the pointer key keeps only an
 * address. CreateKey picks the class by type code and fills it through SetData. Compare answers
 * negative, zero or positive, and answers -1 for any key of another type or size, so mismatched
 * keys never compare equal.
 */
#include "common/keys/key.h"

#include <cstring>
#include <new>

#include "platform/base/wstr.h"

HRESULT CKey::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IKey>(this, iid, out, {IID_IKey});
}

ULONG CKey::AddRef() { return m_cRef.Increment(); }

ULONG CKey::Release() {
  ULONG n = m_cRef.Decrement();
  // The object may already be deleted here; the returned count comes from the counter, not from
  // the freed object.
  if (n == 0) delete this;
  return n;
}

namespace {

template <class T>
LONG ThreeWay(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

template <class T, DWORD TypeCode>
HRESULT CFixedKey<T, TypeCode>::SetData(const void* data, DWORD size) {
  // The size must match exactly: a UINT key refuses 8 bytes. memcpy lets the data be unaligned for
  // T.
  if (!data || size != sizeof(T)) return E_INVALIDARG;
  std::memcpy(&m_value, data, sizeof(T));
  return S_OK;
}

template <class T, DWORD TypeCode>
IKey* CFixedKey<T, TypeCode>::Clone() {
  // Null when the allocation fails.
  return new (std::nothrow) CFixedKey(m_value);
}

template <class T, DWORD TypeCode>
LONG CFixedKey<T, TypeCode>::Compare(IKey* other, DWORD) {
  if (!other || other->GetType() != TypeCode || other->GetSize() != sizeof(T)) return -1;
  T theirs;
  std::memcpy(&theirs, other->GetData(), sizeof(T));
  // Example: INT keys 5 and 3 give 2. INT32_MAX against INT32_MIN differs by 2^32 - 1, which is
  // past INT32_MAX, so the answer is 1.
  if constexpr (TypeCode == KEY_TYPE_INT || TypeCode == KEY_TYPE_LONG) {
    // The difference where it fits in 32 bits; its sign where it would overflow.
    int64_t d = int64_t(m_value) - int64_t(theirs);
    if (d > INT32_MAX) return 1;
    if (d < INT32_MIN) return -1;
    return LONG(d);
  } else if constexpr (TypeCode == KEY_TYPE_WCHAR) {
    // The difference of the code units, for example 'b' against 'a' gives 1. Both units are below
    // 65536, so it cannot overflow.
    return LONG(uint32_t(m_value)) - LONG(uint32_t(theirs));
  } else {
    // Unsigned and 64-bit keys answer only -1, 0 or 1, since their difference could overflow a
    // LONG.
    return ThreeWay(m_value, theirs);
  }
}

// The template's members are defined only in this file, so these lines emit them for the seven
// type codes.
template class CFixedKey<uint32_t, KEY_TYPE_UINT>;
template class CFixedKey<int32_t, KEY_TYPE_INT>;
template class CFixedKey<int32_t, KEY_TYPE_LONG>;
template class CFixedKey<char16_t, KEY_TYPE_WCHAR>;
template class CFixedKey<int64_t, KEY_TYPE_INT64>;
template class CFixedKey<uint64_t, KEY_TYPE_UINT64>;
template class CFixedKey<uint32_t, KEY_TYPE_DWORD>;

// ---- CStringKey

CStringKey::~CStringKey() { delete[] m_pszText; }

// The size is in bytes, 2 per UTF-16 unit, without the terminator: "ab" gives 4. No text gives 0.
DWORD CStringKey::GetSize() { return m_pszText ? DWORD(2 * platform::WStrLen(m_pszText)) : 0; }

LONG CStringKey::Compare(IKey* other, DWORD) {
  if (!other || other->GetType() != KEY_TYPE_STRING) return -1;
  DWORD own = GetSize();
  DWORD theirs = other->GetSize();
  DWORD n = own < theirs ? own : theirs;
  // Only the shared length is compared unit by unit. When that prefix is equal, the difference in
  // byte length decides, so "ab" against "abc" gives 4 - 6 = -2. Two empty texts compare equal.
  if (n > 1) {
    int r = platform::WStrNICmp(m_pszText, static_cast<const WCHAR*>(other->GetData()), n / 2);
    if (r != 0) return r;
  }
  return LONG(own) - LONG(theirs);
}

HRESULT CStringKey::SetData(const void* data, DWORD size) {
  // Odd sizes are refused because text is whole UTF-16 units. A terminator is added after the
  // copy, so the data need not end in one. If the allocation fails, the key is left with no text
  // and GetSize answers 0.
  if (!data || (size & 1)) return E_INVALIDARG;
  delete[] m_pszText;
  m_pszText = new (std::nothrow) WCHAR[size / 2 + 1];
  if (!m_pszText) return E_OUTOFMEMORY;
  std::memcpy(m_pszText, data, size);
  m_pszText[size / 2] = 0;
  return S_OK;
}

HRESULT CStringKey::SetString(const WCHAR* text) {
  if (!text) return E_INVALIDARG;
  delete[] m_pszText;
  m_pszText = platform::WStrDup(text);
  return m_pszText ? S_OK : E_OUTOFMEMORY;
}

IKey* CStringKey::Clone() {
  CStringKey* k = new (std::nothrow) CStringKey();
  if (!k) return nullptr;
  // A key with no text cannot be cloned: SetString refuses null, so Clone answers null.
  if (FAILED(k->SetString(m_pszText))) {
    k->Release();
    return nullptr;
  }
  return k;
}

// ---- CBinaryKey

CBinaryKey::~CBinaryKey() { delete[] m_pData; }

LONG CBinaryKey::Compare(IKey* other, DWORD) {
  if (!other || other->GetType() != KEY_TYPE_BINARY || !other->GetData()) return -1;
  DWORD theirs = other->GetSize();
  DWORD n = m_cbData < theirs ? m_cbData : theirs;
  // An empty key on either side answers -1, never equal.
  if (n == 0) return -1;
  const BYTE* b = static_cast<const BYTE*>(other->GetData());
  for (DWORD i = 0; i < n; ++i) {
    if (m_pData[i] != b[i]) return LONG(b[i]) - LONG(m_pData[i]);
  }
  return LONG(m_cbData) - LONG(theirs);
}

HRESULT CBinaryKey::SetData(const void* data, DWORD size) {
  // The old data is freed first, so a failed allocation leaves an empty key.
  if (!data || size == 0) return E_INVALIDARG;
  delete[] m_pData;
  m_pData = nullptr;
  m_cbData = 0;
  m_pData = new (std::nothrow) BYTE[size];
  if (!m_pData) return E_OUTOFMEMORY;
  std::memcpy(m_pData, data, size);
  m_cbData = size;
  return S_OK;
}

IKey* CBinaryKey::Clone() {
  CBinaryKey* k = new (std::nothrow) CBinaryKey();
  if (!k) return nullptr;
  if (FAILED(k->SetData(m_pData, m_cbData))) {
    k->Release();
    return nullptr;
  }
  return k;
}

// ---- CPTRKey

LONG CPTRKey::Compare(IKey* other, DWORD) {
  if (!other || other->GetType() != KEY_TYPE_PTR || other->GetSize() != 4) return -1;
  return ThreeWay(reinterpret_cast<intptr_t>(m_pValue), reinterpret_cast<intptr_t>(other->GetData()));
}

HRESULT CPTRKey::SetData(const void* data, DWORD size) {
  if (!data || size != 4) return E_INVALIDARG;
  // Nothing is copied: the key keeps the address it was given, the size 4 only being checked.
  // Compare compares that address with the other key's GetData.
  m_pValue = const_cast<void*>(data);
  return S_OK;
}

IKey* CPTRKey::Clone() {
  CPTRKey* k = new (std::nothrow) CPTRKey();
  if (k) k->m_pValue = m_pValue;
  return k;
}

// ---- helpers

IKey* CreateKey(DWORD type, const void* data, DWORD size) {
  IKey* key = nullptr;
  switch (type) {
    case KEY_TYPE_STRING: key = new (std::nothrow) CStringKey(); break;
    case KEY_TYPE_UINT: key = new (std::nothrow) CUINTKey(); break;
    case KEY_TYPE_INT: key = new (std::nothrow) CINTKey(); break;
    case KEY_TYPE_LONG: key = new (std::nothrow) CLONGKey(); break;
    case KEY_TYPE_WCHAR: key = new (std::nothrow) CWCHARKey(); break;
    case KEY_TYPE_BINARY: key = new (std::nothrow) CBinaryKey(); break;
    case KEY_TYPE_INT64: key = new (std::nothrow) CInt64Key(); break;
    case KEY_TYPE_UINT64: key = new (std::nothrow) CUint64Key(); break;
    case KEY_TYPE_DWORD: key = new (std::nothrow) CDWORDKey(); break;
    case KEY_TYPE_PTR: key = new (std::nothrow) CPTRKey(); break;
    default: return nullptr;
  }
  // With size 0, SetData is skipped and the key starts empty. A refused SetData releases the new
  // key and answers null.
  if (key && size > 0 && FAILED(key->SetData(data, size))) {
    key->Release();
    return nullptr;
  }
  return key;
}

DWORD GetKeyTypeSize(DWORD type) {
  switch (type) {
    case KEY_TYPE_UINT:
    case KEY_TYPE_INT:
    case KEY_TYPE_LONG:
    // Only fixed-width types have a size here. String, binary, pointer and unknown types answer 0.
    case KEY_TYPE_DWORD: return 4;
    case KEY_TYPE_WCHAR: return 2;
    case KEY_TYPE_INT64:
    case KEY_TYPE_UINT64: return 8;
    default: return 0;
  }
}
