/*
 * Reference counting and interface lookup for hashing objects, the name hash, and the name
 * normalisation.
 */
#include "storage/engine/base/string_hashing.h"

#include "platform/base/wstr.h"

HRESULT CHashing::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IHashing>(this, iid, out, {IID_IHashing});
}

ULONG CHashing::AddRef() { return m_cRef.Increment(); }

ULONG CHashing::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

HRESULT CStringHashing::ComputeHash(const WCHAR* chars, DWORD byteLength, DWORD* hash) {
  if (!chars || !hash) return E_INVALIDARG;
  if (byteLength % 2 != 0) return E_FAIL;
  const DWORD n = byteLength / 2;
  DWORD sum = 0;
  for (DWORD i = 0; i < n; ++i) {
    // Adjacent units both below 0x100 add as one word, low unit first: "ab" adds 0x6261, then 0x62
    // for its last unit alone.
    if (i + 1 < n && chars[i] < 0x100 && chars[i + 1] < 0x100) {
      sum += chars[i] + (static_cast<DWORD>(chars[i + 1]) << 8);
    } else {
      sum += chars[i];
    }
  }
  // Short names add 0x2020 per pad pair: the default pad of 10 and a 3-unit name give
  // ((10-3-1)/2)*0x2020 + 0x2020 = 4*0x2020.
  if (n < m_dwPadLength) sum += ((m_dwPadLength - n - 1) / 2) * 0x2020 + 0x2020;
  *hash = sum % m_dwModulus;
  return S_OK;
}

std::u16string NormalizeName(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u'\\' && i > 0 && name[i - 1] == u'\\') continue;
    out.push_back(platform::FoldLower(name[i]));
  }
  return out;
}
