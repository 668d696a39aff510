// Number text: checking and parsing decimal digits. No state.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

// An optional '-' in the first position, then every following character up to `count`
// taken as a decimal digit without checking (callers check the text first). The sum wraps
// modulo 2^64 instead of overflowing.
int64_t ParseDecimalInt64(const WCHAR* text, int count);

// 1 when, after leading blanks, the text holds an optional '-' (if allowed) and only digits.
BOOL IsIntegerText(const WCHAR* text, DWORD count, BOOL minusAllowed);

// Like IsIntegerText with '-' always allowed and '.' accepted anywhere among the digits.
BOOL IsDecimalNumberText(const WCHAR* text, DWORD count);
