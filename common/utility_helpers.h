// Small string, path and number helpers of the storage library.
#pragma once

#include "platform/base/types.h"

// Array-allocated copy including the terminator; null gives null. The caller frees it.
WCHAR* DuplicateString(const WCHAR* text);

// Folder of the executable of the current process (not of the library), ending in '/'.
// count: capacity in characters on entry, the folder's length on return.
HRESULT GetModuleFolder(WCHAR* buffer, DWORD* count);

// Bytes of a code page to a new terminated wide string (array-allocated); count -1 means
// up to the terminating zero byte. Null for null input, count 0 or an empty result.
WCHAR* MultiByteToWideString(const char* bytes, UINT codePage, int count);

// The hash-table size for about n entries: the first odd number from (n rounded down to
// even) + 3 that no odd divisor from 3 up to its half divides.
UINT NextPrime(UINT n);

// 1 when, after leading blanks, the text holds an optional '-' (if allowed) and only digits.
BOOL IsIntegerText(const WCHAR* text, DWORD count, BOOL minusAllowed);
// Like IsIntegerText with '-' always allowed and '.' accepted anywhere among the digits.
BOOL IsDecimalNumberText(const WCHAR* text, DWORD count);

// Lower-cases A-Z in place; E_FAIL for null.
HRESULT MakeLowerString(WCHAR* text);

// Three-letter language code of a language identifier, or null.
const WCHAR* LanguageCodeFromLcid(LCID lcid);
