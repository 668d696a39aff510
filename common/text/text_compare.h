// Case-insensitive text comparison, sorting and case folding, and text copies. No state.
#pragma once

#include <string_view>

#include "platform/base/types.h"

// Case-insensitive (A-Z) comparison: negative, 0 or positive. Null compares like an
// empty text, but against a non-empty text gives exactly -1 (null first) or 1.
int CompareStringNoCase(const WCHAR* a, const WCHAR* b);

// Compares the first min(lengthA, lengthB) characters case-insensitively; when they are
// equal the result is lengthA - lengthB, so the shorter of two texts with an equal
// prefix sorts first. A null or zero-length text is 0 against another such text and
// -1 (or 1) against a non-empty one. Negative lengths count as 0.
int CompareStringNoCaseN(const WCHAR* a, int lengthA, const WCHAR* b, int lengthB);

// Case-insensitive (A-Z) over the shorter length, every unit counted (a zero too), then
// the shorter first: -1, 0 or 1.
int CompareTextNoCase(std::u16string_view a, std::u16string_view b);

// Sorts the pointers in ascending case-insensitive order (CompareStringNoCase); the order
// of names that compare equal is unspecified.
void SortStringsNoCase(DWORD count, WCHAR** strings);

// Lower-cases A-Z in place; E_FAIL for null.
HRESULT MakeLowerString(WCHAR* text);

// Array-allocated copy including the terminator; null gives null. The caller frees it.
WCHAR* DuplicateString(const WCHAR* text);
