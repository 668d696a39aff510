// Text helpers of the account forms and the contact search: the "+86" form of phone
// numbers, the phone-number test, and the fourteen-digit time stamps of the web service.
#pragma once

#include "platform/base/types.h"

// In place. Adding (add non-zero): a text starting with "+" stays; otherwise "+" goes in
// front of a text starting with "86", "+86" in front of any other, when the text, the
// prefix and a terminator fit in `capacity` characters (else the text stays). Removing:
// a leading "+86", else "86", then one leading "+" are taken away; the caller ends the
// text at the result. The new length.
DWORD NormalizePhoneNumber(DWORD length, WCHAR* text, DWORD capacity, BOOL add);
// 1 when, after leading blanks, an optional "+" is followed only by digits up to the
// length (a lone "+" counts); 0 for blanks only or any other character.
BOOL IsPhoneNumber(DWORD length, const WCHAR* text);
// "yyyyMMddhhmmss": each part from its leading digits, 0 for a missing part or one that
// starts with no digit. 1 for a text, 0 for null (the outputs then stay).
BOOL ParseCompactDateTime(const WCHAR* text, int* year, int* month, int* day, int* hour, int* minute,
                          int* second);
