// Small text helpers of the main program's views, pages and CSV import.
#pragma once

#include "platform/base/types.h"

// TRUE when each of the `count` characters is an ASCII letter; FALSE for count 0.
BOOL IsAlphaText(DWORD count, const WCHAR* text);
// Decimal digits of the first `count` characters (a leading '-' counted and negated), with
// no validation: other characters give meaningless values. Wraps as unsigned arithmetic.
INT TextToInt(const WCHAR* text, DWORD count);
INT64 TextToInt64(const WCHAR* text, DWORD count);
// Skips leading spaces and tabs and ends the text after its last other character, in
// place; the first kept character (the terminator for a blank text). Null for null.
WCHAR* TrimBlanks(WCHAR* text);
