/*
 * Implements the BSTR allocator, the VARIANT lifetime functions, the conversion of a VARIANT to
 * text and the setters of ScopedVariant. A BSTR is one malloc block holding a 32-bit byte count,
 * then the characters, then a zero unit. The pointer handed out skips the count, so SysFreeString
 * and SysStringLen step back kPrefix bytes to reach it. Every ScopedVariant setter first clears
 * the old value, so a BSTR it held is freed before the tag changes.
 */
#include "platform/base/variant.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Size of the byte-count header that sits in front of each BSTR's characters.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
  const uint64_t bytes = uint64_t(length) * sizeof(WCHAR);
  // Refuses any length whose header, text and terminator would not fit a 32-bit count; the test
  // runs in 64 bits, so length times two cannot wrap.
  if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(WCHAR)) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(kPrefix + bytes + sizeof(WCHAR)));
  if (!block) return nullptr;
  // The prefix stores bytes, not characters: 5 characters store 10.
  const uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* chars = reinterpret_cast<WCHAR*>(block + kPrefix);
  if (text) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  // The terminator goes just past the copied units and is written even when the length is zero.
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const WCHAR* text) {
  // Null text gives a null BSTR rather than an empty one, whereas SysAllocStringLen with null text
  // gives zero-filled units.
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<uint8_t*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - kPrefix, kPrefix);
  // The byte count is halved back to characters: a prefix of 10 gives 5.
  return bytes / sizeof(WCHAR);
}

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // Of the known types only VT_BSTR owns memory; no other tag needs anything freed.
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

namespace platform {

namespace {

template <class T>
std::u16string NumberText(T value) {
  char buf[64];
  // to_chars writes no terminator, so r.ptr marks the end, and each char is widened into a UTF-16
  // unit.
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  return std::u16string(buf, r.ptr);
}

}  // namespace

HRESULT VariantToText(const VARIANT& v, std::u16string& text) {
  switch (v.vt) {
    case VT_EMPTY:
      text.clear();
      return S_OK;
    case VT_BSTR:
      // A null BSTR has length 0, so the u"" fallback yields empty text without reading through
      // the null pointer.
      text.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
      return S_OK;
    case VT_I4:
      text = NumberText(v.lVal);
      return S_OK;
    case VT_INT:
      text = NumberText(v.intVal);
      return S_OK;
    case VT_UI4:
      text = NumberText(v.ulVal);
      return S_OK;
    case VT_UINT:
      text = NumberText(v.uintVal);
      return S_OK;
    case VT_R4:
      text = NumberText(v.fltVal);
      return S_OK;
    case VT_R8:
      text = NumberText(v.dblVal);
      return S_OK;
    default:
      return E_FAIL;
  }
}

HRESULT ScopedVariant::SetText(std::u16string_view text) {
  // The old value is cleared first, so on failure the variant is left VT_EMPTY rather than keeping
  // what it held.
  VariantClear(&m_v);
  // The length is checked against the UINT range before the narrowing cast, so an oversized view
  // is refused instead of being truncated.
  if (text.size() > std::numeric_limits<UINT>::max()) return E_OUTOFMEMORY;
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) return E_OUTOFMEMORY;
  m_v.vt = VT_BSTR;
  m_v.bstrVal = b;
  return S_OK;
}

void ScopedVariant::SetInt(INT value) {
  VariantClear(&m_v);
  m_v.vt = VT_INT;
  m_v.intVal = value;
}

void ScopedVariant::SetUInt(UINT value) {
  VariantClear(&m_v);
  m_v.vt = VT_UINT;
  m_v.uintVal = value;
}

void ScopedVariant::SetDouble(double value) {
  VariantClear(&m_v);
  m_v.vt = VT_R8;
  m_v.dblVal = value;
}

}  // namespace platform
