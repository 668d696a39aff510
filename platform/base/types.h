// Fixed-width types, text units and result codes shared by every layer.
#pragma once

#include <cstddef>
#include <cstdint>

using WCHAR = char16_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using INT = int32_t;
using BOOL = int32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using INT64 = int64_t;
using UINT64 = uint64_t;
using LCID = uint32_t;
using HRESULT = int32_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

#ifndef TRUE
// TRUE and FALSE are defined only when no earlier header has defined them; BOOL results are plain
// ints compared against these values.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// S_FALSE is also a success: SUCCEEDED tests only the sign, so 1 counts as success even though it
// is not S_OK.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The failure codes have the top bit set, so casting them to the signed 32-bit HRESULT makes them
// negative; 0x80004005, for example, becomes a negative value that FAILED reports.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
