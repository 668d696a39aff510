// BSTR and VARIANT: the length-prefixed text and the tagged value of the COM interfaces
// that carry typed settings between modules. Only the types the system uses are known.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

// A BSTR points at the first character; the 32-bit byte length sits just before it and a
// terminating zero after the text. The memory comes from malloc, so any module may free it.
using BSTR = WCHAR*;

BSTR SysAllocString(const WCHAR* text);
// Copies `length` characters (text may be null: the characters are then zero).
BSTR SysAllocStringLen(const WCHAR* text, UINT length);
void SysFreeString(BSTR text);
// Length in characters; 0 for null.
UINT SysStringLen(BSTR text);

using VARTYPE = uint16_t;
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_UI4 = 19,
  VT_INT = 22,
  VT_UINT = 23,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    float fltVal;
    double dblVal;
    BSTR bstrVal;
  };
};

void VariantInit(VARIANT* v);
// Frees what the variant owns and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

namespace platform {

// The text form of a value, as a DOM writes a typed value into an attribute:
// VT_EMPTY is empty, a null BSTR is empty, numbers are locale-independent decimal text
// (floating point in its shortest exact form). E_FAIL for any other type.
HRESULT VariantToText(const VARIANT& v, std::u16string& text);

// Owns one VARIANT and clears it at the end of its scope.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&m_v); }
  ~ScopedVariant() { VariantClear(&m_v); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

  VARIANT* Get() { return &m_v; }
  const VARIANT& operator*() const { return m_v; }
  const VARIANT* operator->() const { return &m_v; }

  // Makes it a VT_BSTR copy of the text; E_OUTOFMEMORY when the copy fails.
  HRESULT SetText(std::u16string_view text);
  void SetInt(INT value);
  void SetUInt(UINT value);
  void SetDouble(double value);

 private:
  VARIANT m_v;
};

}  // namespace platform
