// Plain helpers for string comparisons, UTF-8 texts, sorting and paths. No state.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Case-insensitive (A-Z) comparison: negative, 0 or positive. Null compares like an
// empty text, but against a non-empty text gives exactly -1 (null first) or 1.
int CompareStringNoCase(const WCHAR* a, const WCHAR* b);

// Compares the first min(lengthA, lengthB) characters case-insensitively; when they are
// equal the result is lengthA - lengthB, so the shorter of two texts with an equal
// prefix sorts first. A null or zero-length text is 0 against another such text and
// -1 (or 1) against a non-empty one. Negative lengths count as 0.
int CompareStringNoCaseN(const WCHAR* a, int lengthA, const WCHAR* b, int lengthB);

// The text converted to a code page as a new array-allocated byte string with a
// terminating zero; count -1 converts up to the terminator. Null only for null input
// (or a failed allocation); a conversion that yields nothing gives an empty string.
char* WideToMultiByteString(const WCHAR* text, UINT codePage, int count);

// An optional '-' in the first position, then every following character up to `count`
// taken as a decimal digit without checking (callers check the text first). The sum wraps
// modulo 2^64 instead of overflowing.
int64_t ParseDecimalInt64(const WCHAR* text, int count);

// Sorts the pointers in ascending case-insensitive order (CompareStringNoCase); the order
// of names that compare equal is unspecified.
void SortStringsNoCase(DWORD count, WCHAR** strings);

// Appends `name` to the path in place, with a separator in between unless the path
// already ends with one. The separator is the one the path already uses: '/' for a path
// that holds a '/', else '\' (also for an empty path and for registry key paths).
// Returns `path`, or null (path unchanged) when a pointer is null or the result with its
// terminator would not fit in `capacity` characters.
WCHAR* AppendPathComponent(WCHAR* path, size_t capacity, const WCHAR* name);
